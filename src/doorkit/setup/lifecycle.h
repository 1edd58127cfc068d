// The door's start and end. DoorInitDefaults gives the kit its start values
// at program start; DoorStart sets up the call; DoorExitHandler (installed by
// DoorStart in the exit procedure slot) leaves the caller's line and the
// local screen in order on every end after that.
#pragma once

#include "doorkit/setup/door_services.h"

// The start values: DoorState's own, the ANSI interpreter's and the key
// wait's; white on black on the local screen; the built-in chat for Alt-C;
// the activity mark. Also a full reset, so a test gets a fresh door from it.
void DoorInitDefaults();
void DoorStart();
void DoorExitHandler();
