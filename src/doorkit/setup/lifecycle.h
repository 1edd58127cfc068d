// The door's start and end: DoorStart sets up the call, DoorExitHandler
// (installed by it in the exit procedure slot) leaves the caller's line and
// the local screen in order on every end after that.
#pragma once

#include <string_view>

void DoorStart();
void DoorExitHandler();
[[noreturn]] void DoorFatal(std::string_view message);
void DoorYield();
void RestoreCursorShape();
