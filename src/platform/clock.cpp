#include "platform/clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <array>
#include <cerrno>

#include "platform/signals.h"

namespace {

class SystemClockImpl final : public Clock {
 public:
  TimeOfDay Now() override {
    // gettimeofday and localtime_r: the calls that libfaketime can speed up.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    tm local{};
    localtime_r(&secs, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
  }

  std::int64_t MonotonicMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  std::uint32_t WaitReadable(std::span<const int> fds, int maxMs) override {
    std::array<pollfd, kMaxWaitFds + 1> set{};
    std::array<std::size_t, kMaxWaitFds> indexOf{};  // set[k] watches fds[indexOf[k]]
    std::size_t n = 0;
    for (std::size_t i = 0; i < fds.size() && i < kMaxWaitFds; ++i) {
      if (fds[i] < 0) continue;
      indexOf[n] = i;
      set[n++] = {fds[i], POLLIN, 0};
    }
    std::size_t watched = n;
    // The signal pipe wakes the wait at once when SIGHUP or SIGTERM comes.
    int sigFd = SignalWakeFd();
    if (sigFd >= 0) set[n++] = {sigFd, POLLIN, 0};
    if (maxMs < 0) maxMs = 0;
    int rc = poll(set.data(), n, maxMs);
    DrainSignalWake();
    // EINTR and errors just end the wait: nothing found, the caller looks again.
    std::uint32_t ready = 0;
    if (rc <= 0) return ready;
    for (std::size_t k = 0; k < watched; ++k)
      if (set[k].revents != 0) ready |= std::uint32_t{1} << indexOf[k];
    return ready;
  }
};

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

TimeOfDay ClockNow() {
  return TheClock().Now();
}

int SecondsOfDay(const TimeOfDay& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

ClockMark MarkNow() {
  Clock& clock = TheClock();
  ClockMark mark;
  mark.monotonicMs = clock.MonotonicMs();
  mark.hundredths = clock.Now().hundredths;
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

int MsToNextWholeSecond(const ClockMark& mark) {
  return static_cast<int>(1000 - MsSinceMarkSecond(mark) % 1000);
}
