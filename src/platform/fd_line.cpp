#include "platform/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor_facts.h"
#include "platform/device_id.h"
#include "platform/door_log.h"
#include "platform/line_restore.h"
#include "platform/quiet_notes.h"
#include "platform/send_queue.h"
#include "platform/signals.h"

namespace {

// Gathered output beyond this is pushed at once, so memory stays bounded
// while a long screen is written between two waits.
constexpr std::size_t kPushAtBytes = 16384;
// A blocked push looks at signals at least this often.
constexpr int kWaitSliceMs = 250;
// Input dropped before the first output is read in at most this many
// buffers: a caller who never stops sending cannot keep the door from
// showing its first screen.
constexpr int kMostDropRounds = 128;
// What one write may carry to a shared blocking terminal after POLLOUT: the
// terminal reports POLLOUT while it holds less than 256 bytes and has room,
// so a piece this small goes in at once.
constexpr std::size_t kTerminalPiece = 256;

std::int64_t NowMs() {
  return SystemClock().MonotonicMs();
}

void SleepMs(int ms) {
  poll(nullptr, 0, ms);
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

// A new open file description of what fd is open on, non-blocking and never
// the controlling terminal, or -1 (no /proc, a pipe with no other end, a
// device that refuses a second open).
int OpenOwnDescription(int fd, int access) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

bool IsSocketFd(int fd) {
  return FactsOf(fd).IsSocket();
}

bool IsTerminalFd(int fd) {
  return FactsOf(fd).terminal;
}

std::string TerminalName(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return "?";
  return name;
}

std::string KindOfDescriptor(int fd) {
  DescriptorFacts facts = FactsOf(fd);
  if (facts.terminal) return "terminal " + TerminalName(fd);
  if (!facts.open) return "closed";
  if (facts.IsSocket()) return "socket";
  if (facts.IsPipe()) return "pipe";
  if (facts.IsRegular()) return "file";
  return "device";
}

FdLine::FdLine(int inFd, int outFd, FdLineOptions options)
    : inFd_(inFd), outFd_(outFd), options_(options) {
  // Each descriptor looked at once; an own description opened below is the
  // same file as the one it was opened from.
  const DescriptorFacts in = FactsOf(inFd_);
  const DescriptorFacts out = outFd_ == inFd_ ? in : FactsOf(outFd_);
  inSocket_ = in.IsSocket();
  outSocket_ = out.IsSocket();
  inTerminal_ = in.terminal;
  outTerminal_ = out.terminal;
  // A descriptor the line opened itself is its own already; sockets take
  // per-call flags; a regular file never blocks.
  if (options_.ownDescription && !options_.closeAtDeinit) {
    if (inFd_ == outFd_ && !inSocket_) {
      ownIn_ = ownOut_ = OpenOwnDescription(inFd_, O_RDWR);
    } else {
      if (!inSocket_ && !in.IsRegular()) ownIn_ = OpenOwnDescription(inFd_, O_RDONLY);
      if (!outSocket_ && !out.IsRegular()) ownOut_ = OpenOwnDescription(outFd_, O_WRONLY);
    }
    if (ownIn_ >= 0) inFd_ = ownIn_;
    if (ownOut_ >= 0) outFd_ = ownOut_;
  }
  outNonBlocking_ =
      outSocket_ || out.IsRegular() || ownOut_ >= 0 || (fcntl(outFd_, F_GETFL) & O_NONBLOCK) != 0;
  outPiece_ = out.IsPipe() ? PIPE_BUF : kTerminalPiece;
}

FdLine::~FdLine() {
  ForgetQuiet(inFd_);
  if (ownIn_ >= 0) close(ownIn_);
  if (ownOut_ >= 0 && ownOut_ != ownIn_) close(ownOut_);
}

void FdLine::MarkLost(std::string_view reason) {
  if (!lost_ && !reason.empty()) DoorLog("caller's line lost: " + std::string(reason));
  lost_ = true;
  out_.clear();
  outSent_ = 0;
}

// A read or write failed for good: the line is lost, and the log says why.
// EIO on a terminal is the usual sign that the door is not (or no longer) in
// the terminal's foreground process group, or that the terminal hung up.
void FdLine::LoseOnError(const char* what, int err, int fd) {
  std::string reason = std::string(what) + " failed: " + std::strerror(err);
  if (err == EIO && IsTerminalFd(fd)) {
    pid_t front = tcgetpgrp(fd);
    reason += front >= 0 && front != getpgrp()
                  ? " (the door is not in its terminal's foreground process group)"
                  : " (the terminal hung up)";
  }
  MarkLost(reason);
}

long FdLine::ReadSome(std::uint8_t* buf, std::size_t size) {
  if (inSocket_) return recv(inFd_, buf, size, MSG_DONTWAIT);
  // Only called after poll saw the descriptor readable, so this cannot block.
  if (inTerminal_) {
    JobControlHold hold;
    return read(inFd_, buf, size);
  }
  return read(inFd_, buf, size);
}

[[gnu::hot]] long FdLine::WriteSome(const char* data, std::size_t size) {
  if (outSocket_) return send(outFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  // A shared blocking descriptor takes one piece after POLLOUT without blocking.
  if (!outNonBlocking_) size = std::min(size, outPiece_);
  if (outTerminal_) {
    JobControlHold hold;
    return write(outFd_, data, size);
  }
  return write(outFd_, data, size);
}

// Reads what is waiting (never blocks) and notes a line that has hung up.
void FdLine::Fill() {
  if (lost_ || released_) return;
  if (HangupSignalled()) {
    MarkLost("SIGHUP");
    return;
  }
  if (inHead_ == inTail_) inHead_ = inTail_ = 0;
  // The wait's poll found nothing a moment ago.
  if (KnownQuiet(inFd_)) return;
  // Read until nothing more waits, so an end of file right behind the last
  // bytes is seen now. Bounded by the buffer's room.
  for (;;) {
    std::size_t room = in_.size() - inTail_;
    pollfd p{inFd_, static_cast<short>(room > 0 ? POLLIN : 0), 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLNVAL) {
      MarkLost("the descriptor was closed");
      return;
    }
    if (room == 0) {
      // Buffer full of typed-ahead keys: only look for a hang-up.
      if (p.revents & (POLLHUP | POLLERR)) MarkLost("hang-up");
      return;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    std::array<std::uint8_t, 512> raw{};
    long n = ReadSome(raw.data(), std::min(room, raw.size()));
    if (n == 0) {
      MarkLost("end of input (the caller hung up)");
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        LoseOnError("read", errno, inFd_);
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
    MarkLost("carrier (DCD) dropped");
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

bool FdLine::WaitWritable(std::int64_t& lastProgressMs) {
  // A push that must wait, before the first screen is out, is the first
  // wait: what ends one must end this too (signals.h).
  ReleaseHeldSignals();
  // The clock is read only once the output has to wait: a push that goes
  // at once (a spinner's frame) reads none.
  if (lastProgressMs < 0) lastProgressMs = NowMs();
  if (HangupSignalled()) {
    MarkLost("SIGHUP");
    return false;
  }
  // An orderly end is asked for: do not keep the door waiting here.
  if (TerminateSignalled()) return false;
  std::int64_t left = options_.blockLimitMs - (NowMs() - lastProgressMs);
  if (left <= 0) {
    // The caller has not taken a byte for too long.
    MarkLost("no output taken for " + std::to_string(options_.blockLimitMs / 1000) + " s");
    return false;
  }
  pollfd p{outFd_, POLLOUT, 0};
  poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kWaitSliceMs)));
  if (p.revents & (POLLERR | POLLNVAL)) {
    MarkLost("the output was closed");
    return false;
  }
  return true;
}

// Reads what the system holds for the line and forgets it; a telnet
// negotiation among it still goes through the filter, which stays in step.
void FdLine::DropInput() {
  for (int round = 0; round < kMostDropRounds && !lost_; ++round) {
    inHead_ = inTail_ = 0;
    Fill();
    if (inTail_ < in_.size()) break;  // the buffer had room: all there was is in
  }
  inHead_ = inTail_ = 0;
}

[[gnu::hot]] void FdLine::Send(std::string_view bytes) {
  if (bytes.empty()) {
    Push();
    return;
  }
  // Straight from the caller's bytes when nothing waits before them and
  // they need no escaping: no copy, no clock, one write.
  if (!lost_ && !released_ && Pending() == 0 && outNonBlocking_ && !dropBeforeOutput_ &&
      !(options_.telnet && bytes.find('\xFF') != std::string_view::npos)) {
    long n = WriteSome(bytes.data(), bytes.size());
    if (n == static_cast<long>(bytes.size())) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      LoseOnError("write", errno, outFd_);
      return;
    }
    bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  Write(bytes);
  Push();
}

void FdLine::Push() {
  if (lost_ || released_) {
    out_.clear();
    outSent_ = 0;
    return;
  }
  if (dropBeforeOutput_ && Pending() > 0) {
    dropBeforeOutput_ = false;
    DropInput();
  }
  std::int64_t lastProgress = -1;  // just now: WaitWritable reads the clock if it comes to that
  while (outSent_ < out_.size()) {
    if (!outNonBlocking_) {
      // The shared descriptor blocks: write only once it is ready.
      pollfd p{outFd_, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
        if (p.revents & (POLLERR | POLLNVAL)) {
          MarkLost("the output was closed");
          return;
        }
        if (!WaitWritable(lastProgress)) return;
        continue;
      }
    }
    long n = WriteSome(out_.data() + outSent_, out_.size() - outSent_);
    if (n > 0) {
      outSent_ += static_cast<std::size_t>(n);
      lastProgress = -1;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (HangupSignalled()) MarkLost("SIGHUP");
      if (lost_ || TerminateSignalled()) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable(lastProgress)) return;
      continue;
    }
    // EPIPE, ECONNRESET, EIO ...: the line is dead.
    LoseOnError("write", n < 0 ? errno : EIO, outFd_);
    return;
  }
  out_.clear();
  outSent_ = 0;
}

[[gnu::hot]] std::size_t FdLine::OutputQueued() {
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
  if (outTerminal_ && !released_) {
    JobControlHold hold;
    tcflush(outFd_, TCOFLUSH);
  }
}

void FdLine::LowerDtr() {
  if (released_) return;
  MarkLost({});
  // A socket is shut down so the caller's client sees the end at once.
  if (inSocket_) shutdown(inFd_, SHUT_RDWR);
  if (outSocket_ && outFd_ != inFd_) shutdown(outFd_, SHUT_RDWR);
}

void FdLine::Deinit() {
  if (released_) return;
  released_ = true;
  RestoreLineSettings();
  if (options_.closeAtDeinit) {
    ForgetQuiet(inFd_);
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
