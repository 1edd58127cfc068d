// The main menu: banner, wall, a one-key choice, and the credits with a
// short progress bar after every pass.
#pragma once

void MainMenu();
void ShowBanner();
void ShowCredits();
void ShowProgress();
