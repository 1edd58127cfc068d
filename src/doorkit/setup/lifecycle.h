// The door's start and end. DoorInitDefaults gives the kit its start values
// at program start; DoorStart sets up the call; DoorExitHandler (the exit
// procedure DoorStart sets, program_end.h) leaves the caller's line and the
// local screen in order on every end after that.
#pragma once

#include "doorkit/setup/door_services.h"

// The start values: DoorState's own, the ANSI interpreter's and the key
// wait's; white on black on the local screen; the built-in chat for Alt-C;
// the activity mark. Also a full reset, so a test gets a fresh door from it.
void DoorInitDefaults();
// Ends by writing the door log's start line (who, local or remote on which
// line, minutes left, the drop file).
void DoorStart();
void DoorExitHandler();

// The door log's end line, once the exit procedure has run and the exit code is
// known: why (door_end.h), minutes used, the exit code (or the signal the
// process ends by), and the one-liner's text when one was posted. A watcher
// is sent the same line and the door stops listening.
void LogDoorEnd(int exitCode);
