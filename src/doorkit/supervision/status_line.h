// The sysop's status line on row 25 of the local screen (the caller never
// sees it) and the time limit it enforces whenever it refreshes.
#pragma once

#include <cstdint>
#include <string_view>

#include "quipwal/status_line.h"
void StatusPutAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t fore,
                 std::uint8_t back);

// Records the call's start: the mark the time limit counts from.
void MarkCallStart();
// Whole seconds since the call's start, on the monotonic clock.
std::int64_t CallSeconds();
