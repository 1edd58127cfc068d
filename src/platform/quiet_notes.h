// What a wait's poll found about a descriptor: "quiet" when nothing waited
// on it (no byte, no hang-up). The checks of the key wait's pass that come
// right after the wait (the carrier test, the key test, the keyboard) take
// the note as their answer instead of asking the system again.
//
// A note is trusted only for kQuietTrustUs after the poll that made it, and
// only the waits make one (a check's own poll never does), so nothing is
// missed for long: a byte that comes after a wait's poll is found at the
// next pass of the key wait (whose own poll sees it at once), and in a loop
// that never waits (the list read block by block) at the first check past
// that moment. A poll that found the descriptor readable, and closing it,
// drop its note.
#pragma once

#include <cstdint>

inline constexpr std::int64_t kQuietTrustUs = 1000;

void NoteQuiet(int fd);
void ForgetQuiet(int fd);
// Whether a wait's poll found fd quiet less than kQuietTrustUs ago.
bool KnownQuiet(int fd);
