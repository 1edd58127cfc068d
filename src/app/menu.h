// The main menu: banner, wall, a one-key choice, and the credits with a
// short progress bar after every pass.
#pragma once

void MainMenu();
// The menu's screen: cleared, the banner, the wall, the prompt on row 23.
void ShowMenuScreen();
void ShowBanner();
void ShowCredits();
void ShowProgress();
