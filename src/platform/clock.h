// The clock seam: the wall clock, the monotonic clock, and the one blocking
// wait for input.
//
// Logic never reads the system time itself; it asks the installed Clock, so
// tests run on a fake clock that they advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A reading of the wall clock: whole seconds since the clock's epoch and the
// hundredths into the second.
struct WallReading {
  std::int64_t seconds = 0;
  int hundredths = 0;
};

// The most descriptors one wait watches besides the signal pipe.
inline constexpr std::size_t kMaxWaitFds = 8;
// A wait that sleeps this long or shorter (a spinner's frame) is brief: it
// watches only what must cut it short (see WaitReadable,
// ConsoleBackend::WaitFds). A wait of 0 only looks, and looks at everything.
inline constexpr int kBriefWaitMs = 50;
constexpr bool IsBriefWait(int ms) {
  return ms > 0 && ms <= kBriefWaitMs;
}

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock now; never reads the time zone.
  virtual WallReading ReadWall() = 0;
  // Milliseconds on a clock that never goes back (for timeouts of the platform).
  virtual std::int64_t MonotonicMs() = 0;
  // Blocks until one of fds is readable or hung up, or maxMs have passed, or
  // a signal came. Negative fds are skipped, and so is any past the first
  // kMaxWaitFds. maxMs 0 returns at once. Returns which fds were found
  // readable or hung up (bit i for fds[i]); a clock that cannot tell
  // finds every one. The system clock also watches the signal pipe, but in
  // a brief wait: a signal cuts any wait short (the poll fails with EINTR),
  // and the pipe is only for one that came just before the poll began, which
  // a brief wait sees that little later.
  virtual std::uint32_t WaitReadable(std::span<const int> fds, int maxMs) = 0;
};

Clock& TheClock();
void SetClock(Clock* clock);  // nullptr puts the system clock back

// The system clock (wall clock through the standard calls).
Clock& SystemClock();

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
// Milliseconds from now until WholeSecondsSince(mark) reaches seconds: 0 when
// it has, at most INT_MAX.
int MsUntilWholeSeconds(const ClockMark& mark, std::int64_t seconds);
