// The clock seam: time of day, waits, and the one blocking wait for input.
//
// Logic never reads the system time itself; it asks the installed Clock, so
// tests run on a fake clock that they advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;
  // Milliseconds on a clock that never goes back (for timeouts of the platform).
  virtual std::int64_t MonotonicMs() = 0;
  // Blocks until one of fds is readable or hung up, or maxMs have passed, or a
  // signal came. Negative fds are skipped. maxMs 0 returns at once. Returns
  // which of them it found readable or hung up: bit i for fds[i] (at most
  // kMaxWaitFds of them); a clock that cannot tell sets the bit of every one.
  virtual std::uint32_t WaitReadable(std::span<const int> fds, int maxMs) = 0;
  static constexpr std::size_t kMaxWaitFds = 32;
};

Clock& TheClock();
void SetClock(Clock* clock);  // nullptr puts the system clock back

// The system clock (wall clock through the standard calls).
Clock& SystemClock();

TimeOfDay ClockNow();
int SecondsOfDay(const TimeOfDay& t);

// A moment to count elapsed time from: the monotonic clock, and the wall
// clock's hundredths at that moment. Whole seconds since a mark are
// floor((hundredths x 10 + monotonic ms since) / 1000): while the wall clock
// runs normally that is exactly the difference of the two times of day in
// whole seconds (midnight included), and when the wall clock is set back or
// forward it counts on regardless.
struct ClockMark {
  std::int64_t monotonicMs = 0;
  int hundredths = 0;
};
ClockMark MarkNow();
std::int64_t WholeSecondsSince(const ClockMark& mark);
// Milliseconds from now until WholeSecondsSince(mark) next goes up (1 to 1000).
int MsToNextWholeSecond(const ClockMark& mark);
