#include "platform/wait.h"

#include <algorithm>
#include <array>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/program_end.h"
#include "platform/signals.h"

void FlushScreens() {
  CommPush();
  ConPresent();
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

namespace {

// The one poll of a wait: the line and the keyboard given (-1: not watched)
// and the descriptors the console offers besides, which it is told of after.
void WaitOn(int lineFd, int keyboardFd, int maxMs) {
  ConsoleBackend& console = TheConsoleBackend();
  std::array<int, 2 + ConsoleBackend::kMaxWaitFds> fds{};
  fds.fill(-1);
  fds[0] = lineFd;
  fds[1] = keyboardFd;
  std::size_t extra = console.WaitFds(std::span(fds).subspan<2>());
  std::uint32_t ready = TheClock().WaitReadable(std::span(fds).first(2 + extra), maxMs);
  console.WaitDone(ready >> 2);
}

}  // namespace

void WaitForInput(int maxMs) {
  CheckTerminate();
  FlushScreens();
  int deadline = TheConsoleBackend().KeyDeadlineMs();
  if (deadline >= 0) maxMs = std::min(maxMs, deadline);
  WaitOn(CommPollFd(), TheConsoleBackend().KeyboardFd(), maxMs);
}

void WaitMs(int ms) {
  CheckTerminate();
  FlushScreens();
  Clock& clock = TheClock();
  std::int64_t end = clock.MonotonicMs() + ms;
  for (;;) {
    std::int64_t left = end - clock.MonotonicMs();
    if (left <= 0) break;
    WaitOn(-1, -1, static_cast<int>(left));
    CheckTerminate();
  }
}
