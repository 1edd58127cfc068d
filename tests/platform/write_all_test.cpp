#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// A pipe whose write end does not block.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    oldPipe_ = signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (fds_[0] >= 0) close(fds_[0]);
    close(fds_[1]);
    signal(SIGPIPE, oldPipe_);
  }
  std::string ReadSome(std::size_t n) {
    std::string got(n, '\0');
    ssize_t r = read(fds_[0], got.data(), n);
    got.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return got;
  }

  int fds_[2] = {-1, -1};
  sighandler_t oldPipe_ = SIG_DFL;
};

}  // namespace

TEST_F(PipeTest, WritesEverythingThatFits) {
  EXPECT_EQ(WriteAll(fds_[1], "hello"), 0);
  EXPECT_EQ(WriteAll(fds_[1], ""), 0);
  EXPECT_EQ(ReadSome(100), "hello");
}

TEST_F(PipeTest, AFullDescriptorIsAStallAndAClosedOneItsError) {
  int capacity = fcntl(fds_[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // More than fits: no time to stall, so the rest is refused.
  EXPECT_EQ(WriteAll(fds_[1], std::string(static_cast<std::size_t>(capacity) + 1, 'x')), EAGAIN);
  EXPECT_EQ(WriteAll(fds_[1], "y", 50), EAGAIN);  // nobody reads within the stall either
  close(fds_[0]);
  fds_[0] = -1;
  EXPECT_EQ(WriteAll(fds_[1], "z"), EPIPE);
  EXPECT_EQ(WriteAll(-1, "z"), EBADF);
}
