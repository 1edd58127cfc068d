// The main menu: banner, wall, a one-key choice, and the credits with a
// short progress bar after every pass. O and N page the wall (older, the
// newest again) when the list holds more than one page.
#pragma once

#include <optional>

#include "app/oneliner_list.h"

// firstWall: the list as the line-end check kept it, for the first wall.
void MainMenu(std::optional<CheckedList> firstWall = std::nullopt);
// The menu's screen: cleared, the banner, the wall's current page, the
// prompt on row 23 and, with more than one page, the page keys on row 24.
void ShowMenuScreen();
void ShowBanner();
void ShowCredits();
void ShowProgress();
