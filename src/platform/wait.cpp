#include "platform/wait.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

void (*g_afterFlush)() = nullptr;
// Whether the start's freed buffers have been given back (once, after the
// first screen has gone out: the first byte does not wait for it).
bool g_startMemoryReleased = false;

// The descriptors a wait watches (the clock adds the signal pipe): the
// caller's line and the keyboard.
class WaitSet {
 public:
  WaitSet() {
    Add(CommPollFd());
    Add(TheConsoleBackend().KeyboardFd());
  }
  std::span<const int> Fds() const { return {fds_.data(), count_}; }
  // Takes the descriptors found readable out of the set.
  void Drop(std::uint32_t found) {
    for (std::size_t i = 0; i < count_; ++i)
      if (found & (1u << i)) fds_[i] = -1;
  }

 private:
  void Add(int fd) {
    if (fd >= 0 && count_ < fds_.size()) fds_[count_++] = fd;
  }
  std::array<int, 2> fds_{};
  std::size_t count_ = 0;
};

static_assert(2 + ConsoleBackend::kMaxWaitFds <= kMaxWaitFds, "one poll holds the whole wait");

// The one poll of a wait: the set's descriptors and those the console offers
// besides, which it is told of after. Returns what was found of the set's.
std::uint32_t WaitOn(const WaitSet& set, int maxMs) {
  ConsoleBackend& console = TheConsoleBackend();
  std::array<int, kMaxWaitFds> fds{};
  fds.fill(-1);
  std::span<const int> own = set.Fds();
  std::copy(own.begin(), own.end(), fds.begin());
  std::size_t extra =
      console.WaitFds(std::span(fds).subspan(own.size()).first<ConsoleBackend::kMaxWaitFds>());
  std::uint32_t ready = TheClock().WaitReadable(std::span(fds).first(own.size() + extra), maxMs);
  console.WaitDone(ready >> own.size());
  return ready & ((std::uint32_t{1} << own.size()) - 1);
}

}  // namespace

void FlushScreens() {
  CommPush();
  ConPresent();
  // The caller has the screen now: what was held back for it follows.
  WriteHeldDoorLog();
  if (void (*action)() = g_afterFlush) {
    g_afterFlush = nullptr;
    action();
  }
  if (!g_startMemoryReleased) {
    g_startMemoryReleased = true;
    ReleaseFreedMemory();
  }
}

void AfterNextFlush(void (*action)()) {
  g_afterFlush = action;
}

void CheckTerminate() {
  if (InExitChain()) return;
  if (int sig = TerminateSignal()) {
    SetDoorEnd(DoorEnd::kSignal, SignalName(sig));
    ExitProgram(0);
  }
  // A hang-up with no caller's line open was the sysop's own terminal (a local
  // call) or came before the line opened: nobody is left to serve. With a line
  // open, the key wait treats it as carrier loss and says so.
  if (HangupSignalled() && TheCommLine() == nullptr) {
    SetDoorEnd(DoorEnd::kSignal, SignalName(SIGHUP));
    ExitProgram(0);
  }
}

void WaitForInput(int maxMs) {
  CheckTerminate();
  FlushScreens();
  int deadline = TheConsoleBackend().KeyDeadlineMs();
  if (deadline >= 0) maxMs = std::min(maxMs, deadline);
  WaitOn(WaitSet(), maxMs);
}

void WaitMs(int ms) {
  CheckTerminate();
  FlushScreens();
  Clock& clock = TheClock();
  std::int64_t end = clock.MonotonicMs() + ms;
  WaitSet set;
  for (;;) {
    std::int64_t left = end - clock.MonotonicMs();
    if (left <= 0) break;
    // A key or a hang-up that comes meanwhile waits for the check after the
    // delay; the rest of the delay is waited out without its descriptor.
    set.Drop(WaitOn(set, static_cast<int>(left)));
    CheckTerminate();
  }
}
