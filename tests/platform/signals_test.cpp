#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/door_end.h"
#include "platform/wait.h"
#include "support/platform_fixture.h"

namespace {

int g_marker = -1;

void WriteMarker() {
  char r = 'R';
  ssize_t n = write(g_marker, &r, 1);
  (void)n;
}

// Recurses until the stack is gone (the frame is kept, so it is no loop);
// the depth limit is never reached, it only tells the compiler so.
volatile int g_depthLimit = 1 << 30;
int Overflow(int depth) {
  volatile std::uint8_t frame[512];
  frame[0] = static_cast<std::uint8_t>(depth);
  if (depth >= g_depthLimit) return frame[0];
  return Overflow(depth + 1) + frame[0];
}

// Runs body in a child with the door's handlers (set up by setUp: by
// default, all of them) and a restorer that writes a marker; returns the
// child's wait status and whether the restorer ran.
std::pair<int, bool> InChild(const std::function<void()>& body,
                             const std::function<void()>& setUp = InstallSignalHandlers) {
  int marker[2];
  EXPECT_EQ(pipe(marker), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(marker[0]);
    g_marker = marker[1];
    setUp();
    SetEmergencyRestorer(WriteMarker);
    body();
    _exit(0);
  }
  close(marker[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  char got = 0;
  bool restored = read(marker[0], &got, 1) == 1 && got == 'R';
  close(marker[0]);
  return {status, restored};
}

}  // namespace

TEST(FaultSignals, AStackOverflowStillRestoresAndDiesBySigsegv) {
  auto [status, restored] = InChild([] { Overflow(0); });
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(restored) << "the emergency restorer did not run";
}

TEST(EndingSignals, EachAsksForTheOrderlyEndAndTheProcessThenEndsByIt) {
  constexpr int kNotSent = 6;
  std::vector<int> ending = {SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF,
                             SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
#ifdef SIGSTKFLT
  ending.push_back(SIGSTKFLT);
#endif
  for (int sig : ending) {
    SCOPED_TRACE(SignalName(sig));
    auto [status, restored] = InChild([sig] {
      // qemu-user, which runs the cross builds' tests, keeps the last
      // real-time signals for itself: one it cannot send is left out.
      if (raise(sig) != 0) _exit(kNotSent);
      // The handler only noted it; the end comes from the next check.
      if (TerminateSignal() != sig) _exit(3);
      SetDoorEnd(DoorEnd::kSignal, SignalName(sig));
      if (!EndsAsSignalled()) _exit(4);
      FinishAsSignalled();
      _exit(5);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotSent) continue;
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(restored);  // the orderly end restores, not the emergency path
  }
}

TEST(EndingSignals, TermAndIntEndWithCodeZeroAndALaterSignalChangesNothing) {
  auto [status, restored] = InChild([] {
    raise(SIGTERM);
    raise(SIGUSR1);  // the first one counts
    if (TerminateSignal() != SIGTERM) _exit(3);
    SetDoorEnd(DoorEnd::kSignal, "SIGTERM");
    FinishAsSignalled();  // returns: SIGTERM ends with the exit procedure's code
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::tie(status, restored) = InChild([] {
    SetDoorEnd(DoorEnd::kHungUp);
    raise(SIGUSR1);  // came while the door was already ending
    FinishAsSignalled();
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host that ignores a signal for its children keeps it ignored in the
// door, whether the handlers go in at once or after the start's hold.
TEST(EndingSignals, OneInheritedIgnoredStaysIgnored) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held first" : "at once");
    auto [status, restored] = InChild(
        [] {
          raise(SIGUSR2);
          _exit(TerminateSignal() == 0 ? 0 : 3);
        },
        [held] {
          signal(SIGUSR2, SIG_IGN);
          if (held) HoldSignals();
          InstallSignalHandlers();
        });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The start holds its signals: one that comes before the handlers go in
// neither ends the process nor is lost; it is acted on when they go in. A
// signal the door inherited blocked stays blocked.
TEST(HeldSignals, ComeInWhenTheHandlersDoAndAnInheritedBlockStays) {
  auto [status, restored] = InChild(
      [] {
        raise(SIGTERM);
        raise(SIGHUP);
        if (TerminateSignal() != 0 || HangupSignalled()) _exit(3);  // no handler yet
        ReleaseHeldSignals();
        if (TerminateSignal() != SIGTERM || !HangupSignalled()) _exit(4);
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        if (sigismember(&now, SIGUSR1) != 1 || sigismember(&now, SIGTERM) != 0) _exit(5);
        // Released once: later calls change nothing.
        ReleaseHeldSignals();
        InstallSignalHandlers();
        _exit(0);
      },
      [] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        HoldSignals();
      });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(restored);
}

// Setting a restorer brings the fault handlers in, though the rest is held:
// a fault before the first screen still gives back what was changed.
TEST(HeldSignals, ARestorerBringsTheFaultHandlersIn) {
  auto [status, restored] = InChild([] { Overflow(0); }, [] { HoldSignals(); });
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(restored) << "the emergency restorer did not run";
}

// Without a hold nothing is released: a process that sets its signals up
// itself, or not at all (a test), is left as it is.
TEST(HeldSignals, NothingHeldNothingInstalled) {
  auto [status, restored] = InChild(
      [] {
        ReleaseHeldSignals();
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        _exit(now.sa_handler == SIG_DFL ? 0 : 3);
      },
      [] {});
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalNames, Table) {
  EXPECT_EQ(SignalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(SignalName(SIGIO), "SIGPOLL");
  EXPECT_EQ(SignalName(SIGRTMIN + 2), "SIGRTMIN+2");
  EXPECT_STREQ(FixedSignalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(FixedSignalName(SIGRTMIN), nullptr);
}

TEST_F(PlatformTest, AnEndingSignalEndsTheNextWaitAndNamesItself) {
  SimulateEndingSignal(SIGUSR2);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  EXPECT_EQ(TheDoorEnd(), DoorEnd::kSignal);
  EXPECT_EQ(DoorEndDetail(), "SIGUSR2");
}
