// The inactivity limit: a key wait that lasts inactivityMinutes ends the call.
// The mark is the moment the current key wait began; the idle time counts on
// the monotonic clock from it.
#pragma once

#include <cstdint>

void MarkActivity();
// Seconds since the mark; never negative, a wait that spans midnight counts on.
std::int32_t IdleSeconds();
void CheckInactivity();
