// Program entry: the help screen, or the door's start, settings, list file
// and menu; returns the exit code.
#pragma once

#include <string>
#include <vector>

int RunQuipwal(const std::vector<std::string>& args);

// The help screen's lines, as printed on standard output (/? and ?).
std::string HelpText();
// The usage --help prints, with the version.
std::string UsageText();

// The door proper, from DoorStart to the end of the menu (ends by ExitProgram).
[[noreturn]] void RunDoor();
