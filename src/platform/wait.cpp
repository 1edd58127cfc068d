#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/watch_server.h"

namespace {

// A quiet spin's poll takes in the console's descriptors (a watcher's
// socket) this often: a watcher or a status request waits that little.
constexpr int kConsoleLookMs = 200;
// A quiet spin's frames: so many at most, of so many bytes with the step
// back (a move is 8 to 10, a UTF-8 caller's character up to 3); more, and
// the spinner turns the usual way.
constexpr std::size_t kMostQuietFrames = 8;
constexpr std::size_t kMostQuietFrameBytes = 48;

// Whether the first screen has gone out (and what waited for it is done):
// a call has one first screen, and every wait of the process asks.
bool g_firstFlushDone = false;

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
  std::size_t extra = console.WaitFds(
      std::span(fds).subspan(own.size()).first<ConsoleBackend::kMaxWaitFds>(), maxMs);
  std::uint32_t ready = TheClock().WaitReadable(std::span(fds).first(own.size() + extra), maxMs);
  console.WaitDone(ready >> own.size());
  return ready & ((std::uint32_t{1} << own.size()) - 1);
}

// The caller has the first screen: what was put off until then.
void AfterFirstFlush() {
  g_firstFlushDone = true;
  ReleaseHeldSignals();
  // The start's freed buffers go back (a hundred idle doors need not each
  // keep theirs).
  ReleaseFreedMemory();
}

}  // namespace

void FlushScreens() {
  CommPush();
  if (!g_firstFlushDone) AfterFirstFlush();
  ConPresent();
  // The caller has the screen now: what was held back for it follows.
  WriteHeldDoorLog();
  StartAskedWatch();
}

void CheckTerminate() {
  if (InExitProcedure()) return;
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
  ConsoleBackend& console = TheConsoleBackend();
  for (int due : {console.KeyDeadlineMs(), console.WakeMs(), CommRecheckMs()})
    if (due >= 0) maxMs = std::min(maxMs, due);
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

// Its per-frame path and the calls on it are marked hot: kept together in
// one place of the program, so a frame touches few pages (see below).
[[gnu::hot]] QuietSpin SpinWhileQuiet(std::span<const std::string> frames,
                                      std::string_view stepBack, std::size_t next, int frameMs,
                                      int forMs) {
  QuietSpin spin;
  ConsoleBackend& console = TheConsoleBackend();
  // Only on the system clock: it polls the system itself (below).
  if (frames.empty() || frameMs <= 0 || &TheClock() != &SystemClock() || console.ShowsScreen())
    return spin;
  for (int due : {console.KeyDeadlineMs(), console.WakeMs(), CommRecheckMs()})
    if (due >= 0) forMs = std::min(forMs, due);
  if (forMs <= 0) return spin;  // something is due now: the key wait sees to it
  // What a frame touches is kept to its write, its poll and its look at the
  // send queue: after a frame's wait nothing of the door is in the
  // processor's caches or its address translations, and every page more
  // costs as much as a system call. So the time is counted from the polls
  // that ran out, each of which lasted at least its timeout: the count runs
  // behind the clock, never ahead, and the clock is not read at all.
  int budget = forMs;
  const int lookEvery = std::max(1, kConsoleLookMs / frameMs);
  // A frame after another goes out in one write, its step back before it.
  std::array<std::array<char, kMostQuietFrameBytes>, kMostQuietFrames> after{};
  std::array<std::size_t, kMostQuietFrames> afterSize{};
  if (frames.size() > kMostQuietFrames) return spin;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (stepBack.size() + frames[i].size() > kMostQuietFrameBytes) return spin;
    std::copy(stepBack.begin(), stepBack.end(), after[i].begin());
    std::copy(frames[i].begin(), frames[i].end(), after[i].begin() + stepBack.size());
    afterSize[i] = stepBack.size() + frames[i].size();
  }
  // The line's and the keyboard's descriptors stay as they are while
  // nothing happens; a line lost meanwhile shows in its poll (a hang-up).
  std::array<pollfd, 2 + ConsoleBackend::kMaxWaitFds> set{};
  set[0] = {CommPollFd(), POLLIN, 0};
  set[1] = {console.KeyboardFd(), POLLIN, 0};
  // No line to spin on, or an end asked for already: the key wait sees to it.
  if (set[0].fd < 0 || TerminateSignalled() || HangupSignalled()) return spin;
  for (;;) {
    std::size_t k = (next + spin.drawn) % frames.size();
    // The first after what is gathered (the step back of the frame before it).
    CommSend(spin.drawn == 0 ? std::string_view(frames[k])
                             : std::string_view(after[k].data(), afterSize[k]));
    ++spin.drawn;
    int left = std::min(frameMs, budget);
    budget -= left;
    spin.leftMs = frameMs - left;
    std::size_t count = 2;
    std::array<int, ConsoleBackend::kMaxWaitFds> extra{};
    std::size_t extras = 0;
    // Now and then: the console's own descriptors (a watcher's socket), and
    // a signal that came between two polls (there is no signal pipe in
    // them; one that comes during a poll cuts it short).
    if (spin.drawn % static_cast<std::size_t>(lookEvery) == 0) {
      if (TerminateSignalled() || HangupSignalled()) return spin;
      extras = console.WaitFds(extra, 0);
      for (std::size_t i = 0; i < extras; ++i) set[count++] = {extra[i], POLLIN, 0};
    }
    int rc = left > 0 ? poll(set.data(), count, left) : 0;
    if (rc != 0) {
      // Something came, or a signal: the key wait looks at it now, and the
      // rest of the frame's time is waited out after (a signal that cut the
      // poll short at an unknown moment makes that frame late, never early).
      std::uint32_t ready = 0;
      for (std::size_t i = 0; i < extras; ++i)
        if (rc > 0 && set[2 + i].revents != 0) ready |= std::uint32_t{1} << i;
      if (extras > 0) console.WaitDone(ready);
      spin.leftMs += left;
      return spin;
    }
    if (extras > 0) console.WaitDone(0);
    if (budget <= 0 || CommOutputQueued() > 0) return spin;
  }
}
