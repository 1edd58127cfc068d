#include "platform/wait.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

void (*g_afterFlush)() = nullptr;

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
  std::array<int, kMaxWaitFds> fds_{};
  std::size_t count_ = 0;
};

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
  WaitSet set;
  TheClock().WaitReadable(set.Fds(), maxMs);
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
    set.Drop(clock.WaitReadable(set.Fds(), static_cast<int>(left)));
    CheckTerminate();
  }
}
