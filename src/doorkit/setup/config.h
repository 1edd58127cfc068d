// The door's configuration lines 1 to 4 and the command-line switches.
#pragma once

void ReadDoorConfig();
void ParseCommandLine();
