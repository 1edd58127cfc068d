// The sysop's side of a door's watch socket (platform/watch_socket.h), which
// the watcher and the node list share: a connection's frames as they come,
// never blocking, and the lines the programs say.
//
// Neither program waits longer than kAnswerMs for a door to answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/watch_socket.h"
#include "pure/watch_protocol.h"

// How long a door may take to answer a new connection.
inline constexpr int kAnswerMs = 5000;
// How often a door whose waiting connections are all untaken is tried again.
inline constexpr int kConnectRetryMs = 20;

// A line on standard output (fd 1) or standard error (2).
void Say(int fd, std::string_view text);
// "quipwal: <text>" on standard error.
void Complain(std::string_view text);
// Milliseconds on the monotonic clock.
std::int64_t NowMs();

// Why a door's socket is not trusted: held by someone else.
std::string UntrustedText(const std::string& dir, const WatchPeer& door);

// The door's side of one connection: frames as they come, never blocking.
class DoorLink {
 public:
  enum class Got { kFrame, kNothing, kClosed, kBad };

  explicit DoorLink(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // The next whole frame of what has come so far.
  Got Next();
  // The next frame, waiting for it until deadlineMs (monotonic).
  Got NextBy(std::int64_t deadlineMs);

  WatchFrameType type() const { return reader_.type(); }
  std::span<const std::uint8_t> payload() const { return reader_.payload(); }

 private:
  int fd_;
  WatchFrameReader reader_{WatchSide::kDoor};
  std::array<std::uint8_t, 4096> buf_{};
  std::size_t len_ = 0, pos_ = 0;
};
