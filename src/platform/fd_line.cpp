#include "platform/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/device_id.h"
#include "platform/line_restore.h"
#include "platform/send_queue.h"
#include "platform/signals.h"

namespace {

// Gathered output beyond this is pushed at once, so memory stays bounded
// while a long screen is written between two waits.
constexpr std::size_t kPushAtBytes = 16384;
// A blocked push looks at signals at least this often.
constexpr int kWaitSliceMs = 250;

std::int64_t NowMs() {
  return SystemClock().MonotonicMs();
}

void SleepMs(int ms) {
  poll(nullptr, 0, ms);
}

// Switches fd to non-blocking (remembering how it was), so a write can never
// hang on a caller who stopped reading.
void MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return;
  RememberDescriptorFlags(fd, flags);
  InstallLineEmergencyRestore();
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Raw mode for the call: no echo, no line editing, no CR/LF translation
// either way, no signals or flow control from keys.
bool MakeRaw(int fd) {
  termios found{};
  if (tcgetattr(fd, &found) != 0) return false;
  RememberTerminalSettings(fd, found);
  InstallLineEmergencyRestore();
  termios raw = found;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return SetTerminalSettings(fd, raw);
}

}  // namespace

bool IsSocketFd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsTerminalFd(int fd) {
  return isatty(fd) == 1;
}

FdLine::FdLine(int inFd, int outFd, FdLineOptions options)
    : inFd_(inFd), outFd_(outFd), options_(options) {
  inSocket_ = IsSocketFd(inFd_);
  outSocket_ = IsSocketFd(outFd_);
  outTerminal_ = IsTerminalFd(outFd_);
  // Sockets get non-blocking calls per call, which leaves the descriptor
  // (shared with the BBS) as it is.
  if (!outSocket_) MakeNonBlocking(outFd_);
}

void FdLine::MarkLost() {
  lost_ = true;
  out_.clear();
  outSent_ = 0;
}

long FdLine::ReadSome(std::uint8_t* buf, std::size_t size) {
  if (inSocket_) return recv(inFd_, buf, size, MSG_DONTWAIT);
  // Only called after poll saw the descriptor readable, so this cannot block.
  return read(inFd_, buf, size);
}

long FdLine::WriteSome(const char* data, std::size_t size) {
  if (outSocket_) return send(outFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(outFd_, data, size);
}

// Reads what is waiting (never blocks) and notes a line that has hung up.
void FdLine::Fill() {
  if (lost_ || released_) return;
  if (HangupSignalled()) {
    MarkLost();
    return;
  }
  if (inHead_ == inTail_) inHead_ = inTail_ = 0;
  // Read until nothing more waits, so an end of file right behind the last
  // bytes is seen now. Bounded by the buffer's room.
  for (;;) {
    std::size_t room = in_.size() - inTail_;
    pollfd p{inFd_, static_cast<short>(room > 0 ? POLLIN : 0), 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLNVAL) {
      MarkLost();
      return;
    }
    if (room == 0) {
      // Buffer full of typed-ahead keys: only look for a hang-up.
      if (p.revents & (POLLHUP | POLLERR)) MarkLost();
      return;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    std::array<std::uint8_t, 512> raw{};
    long n = ReadSome(raw.data(), std::min(room, raw.size()));
    if (n == 0) {
      MarkLost();  // end of file: the caller is gone
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) MarkLost();
      return;
    }
    for (long i = 0; i < n; ++i) {
      std::uint8_t b = raw[static_cast<std::size_t>(i)];
      if (options_.telnet) {
        std::uint8_t data = 0;
        if (filter_.Take(b, data)) in_[inTail_++] = data;
      } else {
        in_[inTail_++] = b;
      }
    }
  }
}

bool FdLine::Carrier() {
  if (lost_ || released_) return false;
  Fill();
  if (lost_) return false;
  if (!LineUp()) {
    MarkLost();
    return false;
  }
  return true;
}

bool FdLine::CharReady() {
  if (inHead_ != inTail_ || lost_) return true;
  Fill();
  return inHead_ != inTail_ || lost_;
}

std::uint8_t FdLine::ReadChar() {
  if (inHead_ == inTail_) Fill();
  if (inHead_ == inTail_) return 0;
  return in_[inHead_++];
}

void FdLine::Write(std::string_view bytes) {
  if (lost_ || released_) return;
  if (options_.telnet) {
    AppendTelnetEscaped(out_, bytes);
  } else {
    out_.append(bytes);
  }
  if (Pending() >= kPushAtBytes) Push();
}

void FdLine::Push() {
  if (lost_ || released_) {
    out_.clear();
    outSent_ = 0;
    return;
  }
  std::int64_t lastProgress = NowMs();
  while (outSent_ < out_.size()) {
    long n = WriteSome(out_.data() + outSent_, out_.size() - outSent_);
    if (n > 0) {
      outSent_ += static_cast<std::size_t>(n);
      lastProgress = NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (HangupSignalled()) MarkLost();
      if (lost_ || TerminateSignalled()) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (HangupSignalled()) {
        MarkLost();
        return;
      }
      // An orderly end is asked for: do not keep the door waiting here.
      if (TerminateSignalled()) return;
      std::int64_t left = options_.blockLimitMs - (NowMs() - lastProgress);
      if (left <= 0) {
        MarkLost();  // the caller has not taken a byte for too long
        return;
      }
      pollfd p{outFd_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kWaitSliceMs)));
      if (p.revents & (POLLERR | POLLNVAL)) {
        MarkLost();
        return;
      }
      continue;
    }
    MarkLost();  // EPIPE, ECONNRESET, EIO ...: the line is dead
    return;
  }
  out_.clear();
  outSent_ = 0;
}

std::size_t FdLine::OutputQueued() {
  if (lost_ || released_) return 0;
  return Pending() + SendQueueBytes(outFd_);
}

// Waits (bounded) until a terminal device has sent what it holds.
void FdLine::DrainTerminal() {
  std::int64_t lastProgress = NowMs();
  int before = -1;
  for (;;) {
    int queued = 0;
    if (ioctl(outFd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (queued != before) {
      before = queued;
      lastProgress = NowMs();
    }
    if (NowMs() - lastProgress >= options_.blockLimitMs || HangupSignalled() ||
        TerminateSignalled())
      return;
    SleepMs(10);
  }
}

void FdLine::FlushOut() {
  Push();
  if (!lost_ && !released_ && outTerminal_) DrainTerminal();
}

void FdLine::PurgeOut() {
  out_.clear();
  outSent_ = 0;
  if (outTerminal_ && !released_) tcflush(outFd_, TCOFLUSH);
}

void FdLine::LowerDtr() {
  if (released_) return;
  MarkLost();
  // A socket is shut down so the caller's client sees the end at once.
  if (inSocket_) shutdown(inFd_, SHUT_RDWR);
  if (outSocket_ && outFd_ != inFd_) shutdown(outFd_, SHUT_RDWR);
}

void FdLine::Deinit() {
  if (released_) return;
  released_ = true;
  RestoreLineSettings();
  if (options_.closeAtDeinit) {
    close(inFd_);
    if (outFd_ != inFd_) close(outFd_);
  }
}

std::unique_ptr<FdLine> OpenStreamLine(int inFd, int outFd, FdLineOptions options) {
  bool ok = !IsTerminalFd(inFd) || MakeRaw(inFd);
  if (ok && outFd != inFd && IsTerminalFd(outFd) && !SameDevice(inFd, outFd)) ok = MakeRaw(outFd);
  if (!ok) {
    RestoreLineSettings();
    return nullptr;
  }
  return std::make_unique<FdLine>(inFd, outFd, options);
}
