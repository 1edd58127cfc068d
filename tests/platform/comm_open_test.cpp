#include "platform/comm_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/device_id.h"
#include "platform/process.h"
#include "support/fakes.h"

namespace {

class OpenCallerLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.localMode = false;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
  }
  // The line goes before the listing is taken anew: a descriptor of its own
  // closed after it would stay listed as handed, and what is kept of it
  // would be taken for the next descriptor of that number.
  void TearDown() override {
    if (line_) line_->Deinit();
    line_.reset();
    close(pair_[0]);
    close(pair_[1]);
    RecordInheritedDescriptors();
  }
  // The door's end of the pair as a DOOR32.SYS handle.
  void HandOver(int commType, bool inherited = true) {
    if (inherited) RecordInheritedDescriptors();
    request.commType = commType;
    request.commHandle = pair_[0];
  }
  std::string PeerReads() const { return ReadUntilQuiet(pair_[1], 100); }

  CallerLineRequest request;
  int pair_[2] = {-1, -1};
  std::unique_ptr<CommLine> line_;
};

TEST_F(OpenCallerLineTest, LocalModeOpensNothing) {
  HandOver(2);
  // HandOver has set up a handle that would open, so only local mode can be the reason for the
  // refusal.
  request.localMode = true;
  EXPECT_FALSE(OpenCallerLine(request));
}

TEST_F(OpenCallerLineTest, HandedSocketIsATelnetLine) {
  HandOver(2);
  line_ = OpenCallerLine(request);
  ASSERT_TRUE(line_);
  EXPECT_EQ(line_->PollFd(), pair_[0]);
  // The doubled FF shows that the line speaks telnet, where FF starts a command and must be sent
  // twice as data.
  line_->Write("\xff");
  line_->Push();
  EXPECT_EQ(PeerReads(), "\xff\xff");
}

TEST_F(OpenCallerLineTest, AnyOtherCommTypeCountsAsTelnet) {
  HandOver(7);
  line_ = OpenCallerLine(request);
  ASSERT_TRUE(line_);
  EXPECT_EQ(line_->PollFd(), pair_[0]);
}

TEST_F(OpenCallerLineTest, HandleTheBbsDidNotPassIsRefused) {
  HandOver(2, false);
  EXPECT_FALSE(OpenCallerLine(request));
  request.commHandle = -1;
  EXPECT_FALSE(OpenCallerLine(request));
}

TEST_F(OpenCallerLineTest, HandleThatIsNeitherSocketNorTerminalIsRefused) {
  // /dev/null is a character device but no terminal. It is in the listing, so it is its kind that
  // gets it refused, as a socket and as a serial line.
  int file = open("/dev/null", O_RDWR);
  ASSERT_GE(file, 0);
  RecordInheritedDescriptors();
  request.commType = 2;
  request.commHandle = file;
  EXPECT_FALSE(OpenCallerLine(request));
  request.commType = 1;
  EXPECT_FALSE(OpenCallerLine(request));
  close(file);
}

// Handles of any number count, past the 4096 that a scan of numbers used to
// stop at; a descriptor closed since, or the one the listing used, does not.
TEST_F(OpenCallerLineTest, HandleOfAnyNumberIsRecorded) {
  constexpr int kHigh = 5000;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max <= static_cast<rlim_t>(kHigh))
    GTEST_SKIP() << "the open-files limit cannot be raised past " << kHigh;
  // The soft limit must be above 5000, since descriptor numbers run from 0 to one below it.
  rlimit raised = old;
  if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur <= static_cast<rlim_t>(kHigh))
    raised.rlim_cur = kHigh + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  ASSERT_EQ(dup2(pair_[0], kHigh), kHigh);
  // dup takes the lowest free number. Once that is closed, the next descriptor opened, the
  // listing's own, gets the same number.
  int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);

  RecordInheritedDescriptors();
  EXPECT_TRUE(DescriptorWasInherited(kHigh));
  EXPECT_TRUE(DescriptorWasInherited(pair_[0]));
  EXPECT_FALSE(DescriptorWasInherited(lowestFree)) << "the listing's own descriptor";
  request.commType = 2;
  request.commHandle = kHigh;
  line_ = OpenCallerLine(request);
  ASSERT_TRUE(line_);
  EXPECT_EQ(line_->PollFd(), kHigh);
  line_->Deinit();
  line_.reset();

  close(kHigh);
  RecordInheritedDescriptors();
  EXPECT_FALSE(DescriptorWasInherited(kHigh));
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(OpenCallerLineTest, SerialDeviceByPathAndMissingPort) {
  // A pseudo-terminal takes the place of a serial port; openpty also fills in the slave's path.
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  request.commPort = 0;
  request.baudRate = 19200;
  request.serialDevice = name;
  line_ = OpenCallerLine(request);
  ASSERT_TRUE(line_);
  EXPECT_TRUE(line_->Carrier());
  line_->Deinit();
  line_.reset();

  request.serialDevice = "";
  request.commPort = 250;  // /dev/ttyS250: no such port
  EXPECT_FALSE(OpenCallerLine(request));
  request.commPort = -1;
  EXPECT_FALSE(OpenCallerLine(request));
  close(slave);
  close(master);
}

TEST_F(OpenCallerLineTest, HandedTerminalAsSerialLine) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  RecordInheritedDescriptors();
  request.commType = 1;
  request.commHandle = slave;
  line_ = OpenCallerLine(request);
  ASSERT_TRUE(line_);
  // Read through a description of the line's own, on the same terminal.
  EXPECT_TRUE(SameDevice(line_->PollFd(), slave));
  line_->Deinit();
  line_.reset();
  close(slave);
  close(master);
}

TEST_F(OpenCallerLineTest, StandardInputOutputWinsOverAHandle) {
  // The handle is valid and would open by itself, so the check shows which of the two is
  // preferred.
  HandOver(2);
  request.stdioLine = true;
  line_ = OpenCallerLine(request);
  ASSERT_TRUE(line_);
  EXPECT_TRUE(SameDevice(line_->PollFd(), STDIN_FILENO));
}

}  // namespace
