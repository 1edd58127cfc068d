// The inactivity limit: a key wait that lasts inactivityMinutes ends the call.
// The mark is the moment the current key wait began.
#pragma once

#include <cstdint>

void MarkActivity();
// Seconds since the mark; a wait that spans midnight still counts up.
std::int32_t IdleSeconds();
void CheckInactivity();
