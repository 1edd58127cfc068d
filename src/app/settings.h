// The application's own settings: configuration lines 5 to 9, as the kit's
// start read them (config.h), taken as they stand (no trimming, no change
// of case).
#pragma once

#include "pure/text.h"

struct AppSettings {
  ShortStr dataFileName;     // line 5: the one-liner list file
  ShortStr scriptFileName;   // line 6: the post script the door writes
  ShortStr serviceUser;      // line 7
  ShortStr servicePassword;  // line 8
  ShortStr serviceBbsName;   // line 9: the BBS name sent with every post
};

extern AppSettings settings;

// Takes the lines from the kit; call after DoorStart.
void ReadAppSettings();
