#include "platform/send_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/fd_line.h"
#include "support/fakes.h"

namespace {

std::size_t ReadAll(int fd) {
  std::size_t total = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

class SendQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    SimulateSignals(false, false);
    line_ = std::make_unique<FdLine>(fds_[0], fds_[0], FdLineOptions{});
  }
  void TearDown() override {
    line_->Deinit();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  int fds_[2] = {-1, -1};
  std::unique_ptr<FdLine> line_;
};

}  // namespace

// The caller who has not read yet holds the line's output in the socket.
TEST_F(SendQueueTest, SocketOutputCountsUntilThePeerHasReadIt) {
  EXPECT_EQ(line_->OutputQueued(), 0u);
  line_->Write(std::string(100, 'x'));
  EXPECT_GE(line_->OutputQueued(), 100u);  // gathered, not yet handed over
  line_->Push();
  EXPECT_EQ(line_->Pending(), 0u);
  EXPECT_GT(line_->OutputQueued(), 0u);  // in the socket, unread
  EXPECT_EQ(ReadAll(fds_[1]), 100u);
  EXPECT_EQ(line_->OutputQueued(), 0u);
}

TEST_F(SendQueueTest, LostLineHoldsNothing) {
  line_->Write("abc");
  line_->Push();
  line_->LowerDtr();
  EXPECT_EQ(line_->OutputQueued(), 0u);
}

// A pipe answers neither request: what was handed over counts as gone.
TEST(SendQueue, PipeAnswersNothing) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  EXPECT_EQ(SendQueueBytes(p[1]), 0u);
  close(p[0]);
  close(p[1]);
}
