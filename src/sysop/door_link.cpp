#include "sysop/door_link.h"

#include "platform/clock.h"
#include "platform/write_all.h"

void Say(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(fd, line, 1000);
}

void Complain(std::string_view text) {
  Say(2, std::string("quipwal: ") + std::string(text));
}

std::int64_t NowMs() {
  return SystemClock().MonotonicMs();
}

std::string UntrustedText(const std::string& dir, const WatchPeer& door) {
  return "the door socket in " + dir + " is held by " + PeerText(door) +
         ", not by you, root or the directory's owner: not connecting to it";
}

DoorLink::Got DoorLink::Next() {
  for (;;) {
    while (pos_ < len_) {
      auto r = reader_.Feed(buf_[pos_++]);
      if (r == WatchFrameReader::Result::kFrame) return Got::kFrame;
      if (r == WatchFrameReader::Result::kBad) return Got::kBad;
    }
    std::size_t got = 0;
    ReadOutcome r = ReadSome(fd_, buf_.data(), buf_.size(), got);
    if (r == ReadOutcome::kNothing) return Got::kNothing;
    if (r == ReadOutcome::kClosed) return Got::kClosed;
    pos_ = 0;
    len_ = got;
  }
}

DoorLink::Got DoorLink::NextBy(std::int64_t deadlineMs) {
  for (;;) {
    Got g = Next();
    if (g != Got::kNothing) return g;
    std::int64_t left = deadlineMs - NowMs();
    if (left <= 0) return Got::kNothing;
    const int fds[] = {fd_};
    WaitForAnswers(fds, static_cast<int>(left));
  }
}
