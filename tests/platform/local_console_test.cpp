#include "platform/local_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_read.h"
#include "platform/descriptor_facts.h"

namespace {

// Puts descriptors of the test's choosing in place of standard input and
// error for one test, and puts the real ones back afterwards.
class LocalConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(nullptr);
    savedIn_ = dup(0);
    savedErr_ = dup(2);
  }
  void TearDown() override {
    // Not CloseLocalConsole: a paint would flash on a developer's terminal.
    TheConsoleBackend().Restore();
    SetConsoleBackend(nullptr);
    PutOn(savedIn_, 0);
    PutOn(savedErr_, 2);
    close(savedIn_);
    close(savedErr_);
    for (int fd : opened_) close(fd);
  }

  // Puts fd on the number target, as a host would have handed it over: what
  // the platform keeps about the descriptors it was handed is dropped.
  static void PutOn(int fd, int target) {
    dup2(fd, target);
    ForgetDescriptorFacts(target);
  }

  // A pipe whose read end becomes standard input; returns the write end.
  int PipeAsStdin() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    PutOn(p[0], 0);
    opened_.push_back(p[0]);
    opened_.push_back(p[1]);
    return p[1];
  }

  // A pipe whose write end becomes standard error; returns the read end.
  int PipeAsStderr() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_NONBLOCK), 0);
    PutOn(p[1], 2);
    opened_.push_back(p[0]);
    opened_.push_back(p[1]);
    return p[0];
  }

  static std::string Drain(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  // Every key byte until the keyboard has nothing more.
  static std::string Keys() {
    ConsoleBackend& b = TheConsoleBackend();
    std::string keys;
    for (int i = 0; i < 100 && !b.KeyboardGone(); ++i) {
      while (b.KeyWaiting()) keys += static_cast<char>(b.ReadKey());
      if (!b.KeyboardGone()) usleep(10000);
    }
    return keys;
  }

  std::vector<int> opened_;

 private:
  int savedIn_ = -1, savedErr_ = -1;
};

TEST_F(LocalConsoleTest, ScriptedKeyboardOnStandardInputIsDecodedAndEnds) {
  int w = PipeAsStdin();
  PipeAsStderr();
  const std::string script = "Sysop\r\nq\x1b[A\xc3\xa9\x7f\x1b";
  ASSERT_EQ(write(w, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(w);
  opened_.pop_back();
  OpenLocalConsole({});
  // Standard input is looked at when the console is first used, not before.
  EXPECT_EQ(TheConsoleBackend().KeyboardFd(), -1);
  EXPECT_FALSE(TheConsoleBackend().KeyboardGone());
  ConPresent();
  EXPECT_EQ(TheConsoleBackend().KeyboardFd(), 0);
  // Keys decoded already wake no wait on the device: the console asks for
  // the wait to end at once instead.
  EXPECT_TRUE(TheConsoleBackend().KeyWaiting());
  EXPECT_EQ(TheConsoleBackend().KeyboardFd(), -1);
  EXPECT_EQ(TheConsoleBackend().WakeMs(), 0);
  EXPECT_EQ(Keys(), std::string("Sysop\rq\0\x48\x82\b\x1b", 12));
  EXPECT_TRUE(TheConsoleBackend().KeyboardGone());
  EXPECT_EQ(TheConsoleBackend().KeyboardFd(), -1);
  EXPECT_EQ(ConReadKey(), 0);  // at once, not a wait for ever
}

TEST_F(LocalConsoleTest, KeyboardAtEndOfFileIsDropped) {
  int devNull = open("/dev/null", O_RDONLY);
  PutOn(devNull, 0);
  close(devNull);
  PipeAsStderr();
  OpenLocalConsole({});
  EXPECT_FALSE(TheConsoleBackend().KeyWaiting());
  EXPECT_TRUE(TheConsoleBackend().KeyboardGone());
  EXPECT_EQ(TheConsoleBackend().KeyboardFd(), -1);
}

TEST_F(LocalConsoleTest, SysopMessagesReachStandardErrorAsPlainLines) {
  PipeAsStdin();
  int err = PipeAsStderr();
  OpenLocalConsole({});
  ConWrite("screen text");
  ConSysopLine("Carrier \x07lost \x1b[1mcaf\x82 \xC9\xCD\xBB");
  EXPECT_EQ(Drain(err), "Carrier lost [1mcafé ╔═╗\n");
}

TEST_F(LocalConsoleTest, CallerOnStandardIoIsNeverKeyboardNorLog) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  opened_.push_back(sv[0]);
  opened_.push_back(sv[1]);
  PutOn(sv[0], 0);
  PutOn(sv[0], 2);  // the host gave the caller's line as standard error too
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  OpenLocalConsole({.stdioIsCallerLine = true});
  EXPECT_NE(TheConsoleBackend().KeyboardFd(), 0);
  ConSysopLine("for the log");
  EXPECT_EQ(Drain(sv[1]), "");
  // The caller's byte was left for the line.
  char c = 0;
  EXPECT_EQ(read(sv[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

TEST_F(LocalConsoleTest, ExcludedCallerDeviceLosesKeyboardAndLogCopies) {
  int w = PipeAsStdin();
  int err = PipeAsStderr();
  OpenLocalConsole({});
  ASSERT_EQ(write(w, "a", 1), 1);
  // The line was opened on the same pipe (another descriptor of it).
  int same = dup(0);
  ExcludeCallerDevice(same);
  close(same);
  EXPECT_FALSE(TheConsoleBackend().KeyWaiting());
  EXPECT_TRUE(TheConsoleBackend().KeyboardGone());
  // Another device leaves standard error alone; its own device silences it.
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  ExcludeCallerDevice(other[0]);
  close(other[0]);
  close(other[1]);
  ConSysopLine("one");
  EXPECT_EQ(Drain(err), "one\n");
  int errDup = dup(2);
  ExcludeCallerDevice(errDup);
  close(errDup);
  ConSysopLine("two");
  EXPECT_EQ(Drain(err), "");
}

}  // namespace
