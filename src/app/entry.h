// The one-liner door as the kit runs it (quipwal/door.h): its texts, and the
// door proper from the kit's start to the end of the menu.
#pragma once

#include <string_view>

#include "quipwal/door.h"

DoorProgram QuipwalProgram();

// The help screen's lines, as printed on standard output (/? and ?); fixed
// texts, so a call that never prints them builds nothing.
std::string_view HelpText();
// The usage --help prints, with the version.
std::string_view UsageText();

// The door proper, once the kit has set the call up: settings, the list
// file and the menu; the caller's quit there returns.
void RunDoor();
