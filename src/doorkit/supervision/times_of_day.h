// The time-of-day fields of the door's record: startHour, startMinute and
// startSecond (the call's start) and lastActivitySeconds (the last activity
// mark). Each is the local time of day of one wall clock reading, taken with
// the monotonic mark it goes with. Working a local time out needs the time
// zone, which the door does not read before the caller has the first
// screen: until then the reading is kept, and the fields are filled from it
// right after the first screen has been handed to the line. They are the
// same values as if filled at once, only later; the limits never use them
// (they count on the monotonic clock).
#pragma once

#include "platform/clock.h"

void SetStartTimeOfDay(const WallReading& at);
void SetActivityTimeOfDay(const WallReading& at);
