#include "platform/wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/fd_line.h"
#include "platform/signals.h"
#include "support/fakes.h"
#include "support/platform_fixture.h"

TEST_F(PlatformTest, TerminateEndsAnyWaitWithCodeZero) {
  SimulateSignals(false, true);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  AttachLine();
  EXPECT_EQ(RunToEnd([] { WaitForInput(1000); }), 0);
}

TEST_F(PlatformTest, HangupEndsALocalCallButIsCarrierLossWithACaller) {
  SimulateSignals(true, false);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  AttachLine();
  // With a line open the wait goes on; the key wait's carrier test ends the call.
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), -1);
}

// ---- The waits on the system clock, over a real line ------------------------

namespace {

// A socket line as the caller's, the system clock, no local keyboard.
class RealWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(nullptr);
    SetConsoleBackend(nullptr);
    SimulateSignals(false, false);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    SetCommLine(std::make_unique<FdLine>(sv_[0], sv_[0], FdLineOptions{}));
  }
  void TearDown() override {
    SetCommLine(nullptr);
    for (int fd : sv_)
      if (fd >= 0) close(fd);
  }
  static std::int64_t Now() { return SystemClock().MonotonicMs(); }
  void CallerTypes(char c) const { ASSERT_EQ(write(sv_[1], &c, 1), 1); }
  void CallerHangsUp() {
    close(sv_[1]);
    sv_[1] = -1;
  }
  // Past the moment a wait's note is trusted.
  static void PastTheNote() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

  int sv_[2] = {-1, -1};
};

}  // namespace

// The spinner's wait watches the line too, yet lasts its whole delay; the
// key that came meanwhile is there for the check after it.
TEST_F(RealWaitTest, WaitMsLastsItsDelayAndLeavesTheKeyForTheCheck) {
  std::thread caller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CallerTypes('k');
  });
  std::int64_t start = Now();
  WaitMs(60);
  std::int64_t took = Now() - start;
  caller.join();
  EXPECT_GE(took, 60);
  EXPECT_TRUE(CommCharReady());
  EXPECT_EQ(CommReadChar(), 'k');
}

// A wait that found the line quiet spares the checks right after it their
// own look; a byte that comes after that poll is still found, by the next
// wait at once, or by any check once the note has passed.
TEST_F(RealWaitTest, WhatComesAfterTheWaitsPollIsFoundNextTime) {
  WaitForInput(20);
  CallerTypes('x');
  std::int64_t start = Now();
  WaitForInput(5000);
  EXPECT_LT(Now() - start, 2500) << "the wait slept through the caller's byte";
  EXPECT_TRUE(CommCharReady());
  EXPECT_EQ(CommReadChar(), 'x');

  WaitForInput(20);
  CallerHangsUp();
  PastTheNote();
  EXPECT_FALSE(CommCarrier());
}

// The signal pipe wakes the wait and is emptied then, so the next wait is not
// woken by what is left of it: for a signal that comes during the wait and
// for one that came just before it. In a child: the handlers are the
// process's.
TEST_F(RealWaitTest, ASignalWakesTheWaitAndLeavesNothingToWakeTheNext) {
  pid_t pid = fork();
  if (pid == 0) {
    InstallSignalHandlers();
    int faults = 0;
    for (int round = 0; round < 2; ++round) {
      std::thread sender([round] {
        if (round == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(getpid(), SIGWINCH);
      });
      if (round == 1) sender.join();  // before the wait's poll
      std::int64_t start = Now();
      WaitForInput(5000);
      if (Now() - start >= 2500) faults |= 1;
      if (sender.joinable()) sender.join();
      start = Now();
      WaitForInput(100);
      if (Now() - start < 100) faults |= 2;
      if (!TakeWindowResized()) faults |= 4;
    }
    _exit(faults);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the signal did not wake the wait";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the next wait was woken by the old signal";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the signal was not noted";
}

// ---- A spinner's quiet frames ------------------------------------------------

namespace {

// The caller types on a socket and reads the door's output from a pipe,
// whose send queue the system does not tell (it counts as empty), so the
// frames' count is the spin's own and not the reader's pace.
class QuietSpinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(nullptr);
    SetConsoleBackend(nullptr);
    SimulateSignals(false, false);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, keys_), 0);
    ASSERT_EQ(pipe(out_), 0);
    SetCommLine(std::make_unique<FdLine>(keys_[0], out_[1], FdLineOptions{}));
  }
  void TearDown() override {
    SetCommLine(nullptr);
    SimulateSignals(false, false);
    for (int fd : {keys_[0], keys_[1], out_[0], out_[1]}) close(fd);
  }
  std::string Received() const { return ReadUntilQuiet(out_[0], 0); }
  static std::int64_t Now() { return SystemClock().MonotonicMs(); }

  const std::vector<std::string> frames_{"<a", "<b", "<c"};
  int keys_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

}  // namespace

// Frames in turn from the one asked for, each after the step back (the
// first after what was gathered), until the time given is used up in whole
// frames: here four of 30 ms in 120.
TEST_F(QuietSpinTest, FramesInTurnUntilTheTimeIsUsedUp) {
  CommWrite("|");
  std::int64_t start = Now();
  QuietSpin spin = SpinWhileQuiet(frames_, ">", 1, 30, 120);
  EXPECT_GE(Now() - start, 120);
  EXPECT_EQ(spin.drawn, 4u);
  EXPECT_EQ(spin.leftMs, 0);
  EXPECT_EQ(Received(), "|<b><c><a><b");
  // Time that ends inside a frame leaves the rest of it to the caller.
  spin = SpinWhileQuiet(frames_, ">", 0, 30, 40);
  EXPECT_EQ(spin.drawn, 2u);
  EXPECT_EQ(spin.leftMs, 20);
}

// A key stops it at once and stays for the key wait to read.
TEST_F(QuietSpinTest, AKeyStopsItAndIsLeftForTheKeyWait) {
  std::thread caller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    ASSERT_EQ(write(keys_[1], "k", 1), 1);
  });
  std::int64_t start = Now();
  QuietSpin spin = SpinWhileQuiet(frames_, ">", 0, 30, 10000);
  std::int64_t took = Now() - start;
  caller.join();
  EXPECT_LT(took, 5000) << "the spin slept through the key";
  EXPECT_GE(spin.drawn, 1u);
  EXPECT_GT(spin.leftMs, 0);
  EXPECT_TRUE(CommCharReady());
  EXPECT_EQ(CommReadChar(), 'k');
}

// A line that has not sent the frame before by the next one's turn stops it:
// the usual way then skips frames until the line has caught up.
TEST_F(QuietSpinTest, ALineBehindStopsIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SetCommLine(std::make_unique<FdLine>(sv[0], sv[0], FdLineOptions{}));
  QuietSpin spin = SpinWhileQuiet(frames_, ">", 0, 20, 10000);  // nobody reads sv[1]
  EXPECT_EQ(spin.drawn, 1u);
  SetCommLine(nullptr);
  close(sv[0]);
  close(sv[1]);
}

// It does not begin while the screen shows somewhere, when an end has been
// asked for, or with no line.
TEST_F(QuietSpinTest, NotBegunWhereItCannotGoUnseen) {
  FakeClock unused;
  FakeConsole showing(unused);  // a console that may show the screen, as most do
  SetConsoleBackend(&showing);
  EXPECT_EQ(SpinWhileQuiet(frames_, ">", 0, 30, 300).drawn, 0u);
  SetConsoleBackend(nullptr);
  SimulateSignals(false, true);
  EXPECT_EQ(SpinWhileQuiet(frames_, ">", 0, 30, 300).drawn, 0u);
  SimulateSignals(false, false);
  SetCommLine(nullptr);
  EXPECT_EQ(SpinWhileQuiet(frames_, ">", 0, 30, 300).drawn, 0u);
  EXPECT_EQ(Received(), "");
}
