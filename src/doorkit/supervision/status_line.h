// The sysop's status line on row 25 of the local screen (the caller never
// sees it) and the time limit it enforces whenever it refreshes.
#pragma once

#include <cstdint>
#include <string_view>

void StatusPutAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t fore,
                 std::uint8_t back);

struct Hms {
  std::int16_t hours = 0;
  std::int16_t minutes = 0;
  std::int16_t seconds = 0;
};
Hms ElapsedHMS(std::int32_t nowHour, std::int32_t nowMinute, std::int32_t nowSecond,
               std::int32_t startHour, std::int32_t startMinute, std::int32_t startSecond);

// Records the call's start: the monotonic mark the limit counts from, and
// the time of day in startHour, startMinute and startSecond (hundredths
// dropped; see times_of_day.h for when they are filled).
void MarkCallStart();
// Whole seconds since the call's start, on the monotonic clock.
std::int64_t CallSeconds();
// Whole minutes since the call's start (seconds dropped, never rounded).
std::int16_t MinutesUsed();
std::int16_t MinutesLeft();
void DrawStatusLine();
