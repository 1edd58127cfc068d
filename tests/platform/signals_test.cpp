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

// Runs body in a child with the door's handlers and a restorer that writes a
// marker; returns the child's wait status and whether the restorer ran.
std::pair<int, bool> InChild(const std::function<void()>& body) {
  int marker[2];
  EXPECT_EQ(pipe(marker), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(marker[0]);
    g_marker = marker[1];
    InstallSignalHandlers();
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
    FinishAsSignalled();  // returns: SIGTERM ends with the exit chain's code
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

// A host that ignores a signal for its children keeps it ignored in the door.
TEST(EndingSignals, OneInheritedIgnoredStaysIgnored) {
  auto [status, restored] = InChild([] {
    signal(SIGUSR2, SIG_IGN);
    InstallSignalHandlers();
    raise(SIGUSR2);
    _exit(TerminateSignal() == 0 ? 0 : 3);
  });
  ASSERT_TRUE(WIFEXITED(status));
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
  SimulateEndingSignalForTest(SIGUSR2);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  EXPECT_EQ(TheDoorEnd(), DoorEnd::kSignal);
  EXPECT_EQ(DoorEndDetail(), "SIGUSR2");
}
