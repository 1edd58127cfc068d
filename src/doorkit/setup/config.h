// The door's configuration lines 1 to 4 and the command-line switches.
//
// ReadDoorConfig reads the file named by configFileName from the current
// directory: line 1 the BBS name, line 2 the sysop's name, line 3 the drop
// file type (LOCAL, DOOR.SYS, DORINFO.DEF or DOOR32.SYS, any case), line 4
// the locked rate. A missing file, an unknown type or an unknown rate ends the
// program with code 1 and a message for the sysop. It then calls
// ParseCommandLine, whose switches override the file:
//   /B<rate>  locked rate (recognised; the line's rate comes from the drop file)
//   /D<dir>   directory of the drop file ("/" appended when missing, case kept)
//   /L        local mode whatever line 3 says
//   /N<node>  node number (low 8 bits; 0 when not a number)
//   /S        the caller is on standard input and output
//   /P<dev>   serial device of the caller's line (case kept)
//   /U        the caller's terminal speaks UTF-8
// Switch letters may be given in either case; unknown ones are ignored.
// The door.appConfigLines lines after the fourth (at most kMostAppConfigLines)
// are kept as read, not trimmed nor changed in case, for the application,
// which so reads the file no second time; none past them is read.
#pragma once

#include "pure/text.h"
#include "quipwal/door.h"

inline constexpr int kMostAppConfigLines = 16;

void ReadDoorConfig();
void ParseCommandLine();

// True when the last ParseCommandLine saw a /N switch (a drop file's own
// node line then gives way to it).
bool NodeSwitchGiven();

// The node the command line's /N switches name (the last one, low 8 bits),
// read without changing the door's state; 0 when there is none.
int NodeNamedBySwitches();
