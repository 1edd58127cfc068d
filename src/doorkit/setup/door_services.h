// The kit's small services that every part of it may call without pulling in
// the set-up: giving up the processor, the normal cursor, and the fatal end.
#pragma once

#include <string_view>

#include "quipwal/door.h"
// The time-slice release of the key wait and the status line: nothing on
// this platform, whose waits block (see door_services.cpp).
void DoorYield();
// Shows the local console's normal cursor again.
void RestoreCursorShape();
