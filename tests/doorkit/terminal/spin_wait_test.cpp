#include "doorkit/terminal/spin_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/input.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/fd_line.h"
#include "support/door_harness.h"

namespace {

// A door on the system clock with a caller on a socket and no screen but the
// caller's (the console shows it nowhere), as under a BBS: the spinner's
// frames go out by the platform's quiet spin between its usual rounds.
class QuietSpinnerTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SetClock(nullptr);
    SetConsoleBackend(nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    SetCommLine(std::make_unique<FdLine>(sv_[0], sv_[0], FdLineOptions{}));
    door.localMode = false;
    door.ansiOn = true;
    door.statusLineOn = false;
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{sv_[1], POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t n = read(sv_[1], buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  void TearDown() override {
    if (typist_.joinable()) typist_.join();
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    SetCommLine(nullptr);
    close(sv_[0]);
    close(sv_[1]);
    DoorTest::TearDown();
  }
  void CallerTypesAfter(int ms, char key) {
    typist_ = std::thread([this, ms, key] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ASSERT_EQ(write(sv_[1], &key, 1), 1);
    });
  }
  // The frames' characters the caller has received (reading stops here).
  std::string Frames() {
    typist_.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // what is on its way
    stop_ = true;
    reader_.join();
    std::string frames;
    for (char c : received_)
      if (c == 'a' || c == 'b' || c == 'c') frames += c;
    return frames;
  }

  int sv_[2] = {-1, -1};
  std::thread reader_, typist_;
  std::atomic<bool> stop_{false};
  std::string received_;
};

}  // namespace

// The frames go round in turn across the usual rounds and the quiet spin,
// the turn goes on in `frame`, and the local screen ends as the usual way
// leaves it: the frame last sent on the spinner's cell, the cursor on it.
TEST_F(QuietSpinnerTest, TheQuietFramesAndTheUsualOnesAreOneTurn) {
  static const char kFrames[3] = {'a', 'b', 'c'};
  ConMoveCursor(60, 23);
  CallerTypesAfter(300, 'k');
  int frame = 0;
  DoorSpinUntilKey(60, 23, kFrames, 20, frame);
  EXPECT_EQ(DoorGetChar(), 'k');
  std::string frames = Frames();
  ASSERT_GE(frames.size(), 3u) << received_;
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], kFrames[i % 3]) << i;
  EXPECT_EQ(static_cast<std::size_t>(frame), frames.size() % 3);
  EXPECT_EQ(TheScreen().at(60, 23).ch, static_cast<std::uint8_t>(frames.back()));
  EXPECT_EQ(ConCursorColumn(), 60);
  EXPECT_EQ(ConCursorRow(), 23);
  // Every frame but the first comes after the step back from the one before.
  const std::string move = "\x1b[23;60H";
  EXPECT_EQ(received_.find(move + "a"), 0u) << received_;
  EXPECT_NE(received_.find(move + move + "b"), std::string::npos) << received_;
}
