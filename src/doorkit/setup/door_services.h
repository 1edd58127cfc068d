// The kit's small services that every part of it may call without pulling in
// the set-up: giving up the processor, the normal cursor, and the fatal end.
#pragma once

#include <string_view>

// Reports a set-up error on the local console only (light red, two-tone
// beep) and ends the program with exit code 1. The door log's copy adds the
// reason when one is given.
[[noreturn]] void DoorFatal(std::string_view message, std::string_view logReason = {});
// The time-slice release of the key wait and the status line: nothing on
// this platform, whose waits block (see door_services.cpp).
void DoorYield();
// Shows the local console's normal cursor again.
void RestoreCursorShape();
