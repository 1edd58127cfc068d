#include "platform/clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/quiet_notes.h"
#include "platform/signals.h"

namespace {

class SystemClockImpl final : public Clock {
 public:
  // gettimeofday: a call that libfaketime can speed up.
  WallReading ReadWall() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return {static_cast<std::int64_t>(tv.tv_sec), static_cast<int>(tv.tv_usec / 10000)};
  }

  std::int64_t MonotonicMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  // One poll on the descriptors and the signal pipe. What it found is noted
  // for the checks right after (quiet_notes.h), and the signal pipe is
  // emptied only when it had something.
  std::uint32_t WaitReadable(std::span<const int> fds, int maxMs) override {
    std::array<pollfd, kMaxWaitFds + 1> set{};
    std::array<std::size_t, kMaxWaitFds> index{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < fds.size() && count < kMaxWaitFds; ++i) {
      if (fds[i] < 0) continue;
      index[count] = i;
      set[count++] = {fds[i], POLLIN, 0};
    }
    std::size_t watched = count;
    // The signal pipe wakes the wait at once when SIGHUP or SIGTERM comes.
    int sigFd = IsBriefWait(maxMs) ? -1 : SignalWakeFd();
    if (sigFd >= 0) set[count++] = {sigFd, POLLIN, 0};
    if (maxMs < 0) maxMs = 0;
    int rc = poll(set.data(), count, maxMs);
    std::uint32_t ready = 0;
    if (rc < 0) {
      // Interrupted (a signal, whose handler woke the pipe) or failed:
      // nothing is known of the descriptors, and the caller looks again.
      for (std::size_t k = 0; k < watched; ++k) ForgetQuiet(set[k].fd);
      DrainSignalWake();
      return 0;
    }
    for (std::size_t k = 0; k < watched; ++k) {
      if (set[k].revents != 0) {
        if (index[k] < 32) ready |= 1u << index[k];
        ForgetQuiet(set[k].fd);
      } else {
        NoteQuiet(set[k].fd);
      }
    }
    if (watched < count && (set[watched].revents & POLLIN) != 0) DrainSignalWake();
    return ready;
  }
};

// The process's clock, one for every layer (SetClock puts a test's fake in).
SystemClockImpl g_system;
Clock* g_clock = &g_system;

}  // namespace

Clock& SystemClock() {
  return g_system;
}
Clock& TheClock() {
  return *g_clock;
}
void SetClock(Clock* clock) {
  g_clock = clock ? clock : &g_system;
}

ClockMark MarkNow() {
  Clock& clock = TheClock();
  ClockMark mark;
  mark.monotonicMs = clock.MonotonicMs();
  mark.hundredths = clock.ReadWall().hundredths;
  return mark;
}

namespace {
// Milliseconds counted from the wall clock's second at the mark.
std::int64_t MsSinceMarkSecond(const ClockMark& mark) {
  std::int64_t since = TheClock().MonotonicMs() - mark.monotonicMs;
  // A monotonic clock never goes back; a mark taken on another clock (a test
  // swapping clocks) must not make the count negative.
  if (since < 0) since = 0;
  return mark.hundredths * 10 + since;
}
}  // namespace

std::int64_t WholeSecondsSince(const ClockMark& mark) {
  return MsSinceMarkSecond(mark) / 1000;
}

int MsUntilWholeSeconds(const ClockMark& mark, std::int64_t seconds) {
  std::int64_t left = seconds * 1000 - MsSinceMarkSecond(mark);
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}
