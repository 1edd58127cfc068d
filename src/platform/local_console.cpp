#include "platform/local_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/descriptor_facts.h"
#include "platform/device_id.h"
#include "platform/quiet_notes.h"
#include "platform/signals.h"
#include "platform/write_all.h"
#include "pure/cp437.h"
#include "pure/key_decoder.h"
#include "pure/terminal_renderer.h"

namespace {

constexpr int kStdin = 0;
constexpr int kStderr = 2;
constexpr int kMaxHeldMessages = 32;
constexpr int kMaxBellsPerPaint = 3;
constexpr int kWriteStallMs = 1000;
// How often a terminal the door does not hold is asked whether it is in front.
constexpr int kFrontAskMs = 1000;

// Writes everything, riding out interruptions and a short stall; a terminal
// that is not the door's to write to fails (EIO) instead of stopping it.
bool WriteOut(int fd, std::string_view data) {
  JobControlHold hold;
  return WriteAll(fd, data, kWriteStallMs) == 0;
}

// Whether the door's process group is the terminal's foreground group, the
// one job control lets use it: a BBS started in the background, or one that
// gives each door a process group of its own, leaves the door elsewhere.
bool InForeground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

// A sysop message as a log line: control bytes dropped, CP437 as UTF-8.
std::string LogLine(std::string_view text) {
  std::string plain;
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b != 0x7F) plain += c;
  }
  std::string out = Cp437ToUtf8(plain);
  out += '\n';
  return out;
}

// What the fatal-signal handler needs to give the terminal back; plain data
// set before the terminal is taken, read with async-signal-safe calls only.
volatile sig_atomic_t g_emergencyFd = -1;
termios g_emergencyModes{};
// The restorer in force before this one (the caller's line's): run after it.
EmergencyRestorer g_emergencyNext = nullptr;

void EmergencyRestore() {
  int fd = g_emergencyFd;
  // Only the foreground group's terminal is the door's to put back; another
  // job owns it otherwise (tcgetpgrp is async-signal-safe).
  if (fd >= 0 && InForeground(fd)) {
    g_emergencyFd = -1;
    JobControlHold hold;
    ssize_t n = write(fd, kTerminalLeave, sizeof kTerminalLeave - 1);
    (void)n;
    tcsetattr(fd, TCSANOW, &g_emergencyModes);
  }
  if (g_emergencyNext) g_emergencyNext();
}

// Puts frame in slot, making the slot's frame the first time.
void Keep(std::unique_ptr<Frame>& slot, const Frame& frame) {
  if (slot) {
    *slot = frame;
  } else {
    slot = std::make_unique<Frame>(frame);
  }
}

// Where the copies of sysop messages go: nowhere, standard error at once, or
// standard error once the terminal it shares is not painted (held meanwhile).
enum class LogCopies { kNone, kAtOnce, kWhileNotPainted };

class LocalConsole final : public ConsoleBackend {
 public:
  void Open(const LocalConsoleOptions& options);
  void Exclude(const DeviceId& id);
  void ReprintHeld();
  bool DetachRequested() const { return detachRequested_; }

  bool KeyWaiting() override;
  std::uint8_t ReadKey() override { return decoder_.PopKey(); }
  // While decoded keys wait nothing more is needed from the device, and a
  // pipe at its end would otherwise wake every wait at once. The terminal
  // gives keys only while it is taken (raw, the door in the foreground).
  int KeyboardFd() const override { return decoder_.HasKey() || !KeysReadable() ? -1 : keyFd_; }
  int KeyDeadlineMs() override { return decoder_.MsUntilDecision(TheClock().MonotonicMs()); }
  // A terminal not taken yet (the door in the background) may still give
  // keys once the door is in front: it is not gone. Nor is a keyboard not
  // looked for yet.
  bool KeyboardGone() const override {
    return attached_ && keyFd_ < 0 && !decoder_.HasKey() && !decoder_.Pending();
  }
  void Present(ScreenModel& model) override;
  void SysopMessage(std::string_view line) override;
  void Restore() override;
  int WakeMs() override;
  // A terminal, held or to be asked whether it is ours, may show it; one
  // not looked for yet may too.
  bool ShowsScreen() const override { return !attached_ || ttyFd_ >= 0; }

 private:
  void Attach();
  [[gnu::noinline]] void Paint(const ScreenModel& model, int bells, bool continued, bool resized);
  bool TakeTerminal();
  bool Retake();
  void LoseTerminal();
  void DropTerminal();
  TermSize QuerySize() const;
  void ReadKeyboard();
  bool KeysReadable() const { return keyFd_ >= 0 && (keyFd_ != ttyFd_ || taken_); }

  int ttyFd_ = -1;
  DeviceId ttyId_;
  bool taken_ = false;  // raw mode and alternate screen in force
  termios saved_{};
  TermSize size_;
  // On the heap, made at the first paint: a door without a terminal to
  // paint (the usual door under a BBS) never touches their 8 KB.
  std::unique_ptr<Frame> painted_;  // what the terminal shows now
  std::unique_ptr<Frame> seen_;     // the model's frame at the last paint, painted or not
  std::int64_t frontAskedMs_ = -1;  // when an untaken terminal was last asked whether it is ours

  // Whether the terminal and standard input and error have been looked at
  // (Attach); the devices of the caller's line named before that (a line has
  // at most two descriptors, its input and its output).
  bool attached_ = false;
  LocalConsoleOptions options_;
  std::array<DeviceId, 2> excluded_{};

  int keyFd_ = -1;  // standard input or ttyFd_; never closed here
  KeyDecoder decoder_;
  int detachByte_ = -1;
  bool detachRequested_ = false;

  LogCopies copies_ = LogCopies::kNone;
  DeviceId stderrId_;
  std::deque<std::string> held_;
};

void LocalConsole::Open(const LocalConsoleOptions& options) {
  Restore();
  held_.clear();
  decoder_ = KeyDecoder{};
  detachByte_ = options.detachByte;
  detachRequested_ = false;
  options_ = options;
  excluded_.fill(DeviceId{});
  attached_ = false;
  keyFd_ = -1;
  copies_ = LogCopies::kNone;
}

// The terminal is looked for at the first paint, key test or sysop message,
// not at the start: the door's first screen goes out to the caller before
// it, and a door under a BBS usually has none.
void LocalConsole::Attach() {
  if (attached_) return;
  attached_ = true;
  DeviceId in = DeviceIdOf(kStdin);
  DeviceId out = DeviceIdOf(1);
  stderrId_ = DeviceIdOf(kStderr);
  auto isCallerLine = [&](const DeviceId& id) {
    return options_.stdioIsCallerLine && (SameDevice(id, in) || SameDevice(id, out));
  };

  // Non-blocking: a terminal that stops taking output (a frozen window, a
  // dead ssh session) must stall a paint, not the door.
  ttyFd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (ttyFd_ >= 0) {
    DescriptorFacts tty = FactsOf(ttyFd_);
    ttyId_ = DeviceIdOf(tty);
    if (!tty.terminal || isCallerLine(ttyId_)) DropTerminal();
  }

  keyFd_ = -1;
  if (!options_.stdioIsCallerLine && in.valid) {
    keyFd_ = (ttyFd_ >= 0 && SameDevice(in, ttyId_)) ? ttyFd_ : kStdin;
  } else if (ttyFd_ >= 0) {
    keyFd_ = ttyFd_;
  }

  if (!stderrId_.valid || isCallerLine(stderrId_)) {
    copies_ = LogCopies::kNone;
  } else if (ttyFd_ >= 0 && SameDevice(stderrId_, ttyId_)) {
    // Lines written onto the painted screen would garble it and vanish with
    // the alternate screen: they are printed once the terminal is back.
    copies_ = LogCopies::kWhileNotPainted;
  } else {
    copies_ = LogCopies::kAtOnce;
  }
  for (const DeviceId& id : excluded_)
    if (id.valid) Exclude(id);
  excluded_.fill(DeviceId{});
}

void LocalConsole::Exclude(const DeviceId& id) {
  if (!id.valid) return;
  if (!attached_) {
    // Applied when the console is looked for.
    excluded_[excluded_[0].valid && !SameDevice(excluded_[0], id) ? 1 : 0] = id;
    return;
  }
  if (ttyFd_ >= 0 && SameDevice(id, ttyId_)) {
    if (keyFd_ == ttyFd_) keyFd_ = -1;
    if (taken_) {
      // The line's owner now sets its modes; only the screen is given back.
      WriteOut(ttyFd_, kTerminalLeave);
      taken_ = false;
      g_emergencyFd = -1;
    }
    DropTerminal();
  }
  if (keyFd_ == kStdin && SameDevice(id, DeviceIdOf(kStdin))) keyFd_ = -1;
  if (SameDevice(id, stderrId_)) {
    copies_ = LogCopies::kNone;
    held_.clear();
  }
}

void LocalConsole::DropTerminal() {
  if (ttyFd_ < 0) return;
  if (keyFd_ == ttyFd_) keyFd_ = -1;
  ForgetQuiet(ttyFd_);
  close(ttyFd_);
  ttyFd_ = -1;
  ttyId_ = DeviceId{};
  painted_.reset();
  seen_.reset();
  if (copies_ == LogCopies::kWhileNotPainted) copies_ = LogCopies::kAtOnce;
}

// The door is no longer in the terminal's foreground group (stopped and sent
// to the background, say): the terminal is another job's now, so nothing is
// put back or painted; the door goes on unseen until it is in front again.
void LocalConsole::LoseTerminal() {
  taken_ = false;
  g_emergencyFd = -1;
  painted_.reset();
}

TermSize LocalConsole::QuerySize() const {
  winsize ws{};
  if (ioctl(ttyFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    return TermSize{ws.ws_row, ws.ws_col};
  return TermSize{};
}

bool LocalConsole::TakeTerminal() {
  JobControlHold hold;
  if (tcgetattr(ttyFd_, &saved_) != 0) return false;
  termios raw = saved_;
  cfmakeraw(&raw);  // also turns output post-processing off
  g_emergencyModes = saved_;
  g_emergencyFd = ttyFd_;
  static bool registered = false;
  if (!registered) {
    // Chained once, so a restorer installed earlier (the caller's line's
    // settings) still runs and no chain ever loops.
    g_emergencyNext = CurrentEmergencyRestorer();
    SetEmergencyRestorer(EmergencyRestore);
    // Also for ends that bypass the normal close (exit from anywhere).
    std::atexit([] { EmergencyRestore(); });
    registered = true;
  }
  taken_ = true;
  if (tcsetattr(ttyFd_, TCSADRAIN, &raw) != 0 || !WriteOut(ttyFd_, kTerminalEnter)) {
    Restore();
    return false;
  }
  size_ = QuerySize();
  painted_.reset();
  return true;
}

// After a stop the shell that took the terminal back has put its own modes
// in: raw mode and the alternate screen again, and everything repainted.
bool LocalConsole::Retake() {
  termios raw = saved_;
  cfmakeraw(&raw);
  JobControlHold hold;
  painted_.reset();
  return tcsetattr(ttyFd_, TCSADRAIN, &raw) == 0 && WriteOut(ttyFd_, kTerminalEnter);
}

// The foreground test costs a system call, so a terminal held is asked only
// when there is something to paint: a wait that changes nothing costs none.
// One not held is asked at most once a second (and at SIGCONT), since a
// shell's "fg" of a running job sends no signal.
void LocalConsole::Present(ScreenModel& model) {
  Attach();
  int bells = std::min(model.bells, kMaxBellsPerPaint);
  model.bells = 0;
  bool continued = TakeContinued();
  bool resized = TakeWindowResized();
  if (ttyFd_ < 0) return;
  Paint(model, bells, continued, resized);
}

// The painting half of Present, apart so that a headless console's every
// wait does not reserve a frame's worth of stack.
void LocalConsole::Paint(const ScreenModel& model, int bells, bool continued, bool resized) {
  Frame next = FrameOf(model);
  bool changed = !seen_ || seen_->cells != next.cells || seen_->cursorX != next.cursorX ||
                 seen_->cursorY != next.cursorY || seen_->cursorVisible != next.cursorVisible;
  Keep(seen_, next);
  if (taken_) {
    if (!changed && !continued && !resized && bells == 0) return;
  } else {
    std::int64_t now = TheClock().MonotonicMs();
    if (!continued && frontAskedMs_ >= 0 && now - frontAskedMs_ < kFrontAskMs) return;
    frontAskedMs_ = now;
  }
  if (!InForeground(ttyFd_)) {
    if (taken_) LoseTerminal();
    return;
  }
  if (!taken_) {
    if (!TakeTerminal()) {
      DropTerminal();
      return;
    }
  } else if (continued && !Retake()) {
    Restore();
    return;
  }
  if (resized) {
    size_ = QuerySize();
    painted_.reset();
  }
  std::string out = RenderFrame(painted_.get(), next, size_);
  out.append(static_cast<std::size_t>(bells), '\a');
  if (!out.empty() && !WriteOut(ttyFd_, out)) {
    // The terminal has gone (closed window, hang-up): stop painting.
    Restore();
    return;
  }
  Keep(painted_, next);
}

void LocalConsole::Restore() {
  if (taken_ && InForeground(ttyFd_)) {
    g_emergencyFd = -1;
    WriteOut(ttyFd_, kTerminalLeave);
    JobControlHold hold;
    tcsetattr(ttyFd_, TCSADRAIN, &saved_);
  }
  if (taken_) LoseTerminal();
  DropTerminal();
}

int LocalConsole::WakeMs() {
  // Keys decoded already wake nothing on the device (KeyboardFd).
  if (decoder_.HasKey()) return 0;
  // Only a terminal not held is asked again, whether the door is in front.
  if (ttyFd_ < 0 || taken_) return -1;
  if (frontAskedMs_ < 0) return 0;
  std::int64_t left = frontAskedMs_ + kFrontAskMs - TheClock().MonotonicMs();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, kFrontAskMs));
}

void LocalConsole::SysopMessage(std::string_view line) {
  Attach();
  switch (copies_) {
    case LogCopies::kNone:
      return;
    case LogCopies::kAtOnce:
      WriteOut(kStderr, LogLine(line));
      return;
    case LogCopies::kWhileNotPainted:
      if (!taken_) {
        WriteOut(kStderr, LogLine(line));
        return;
      }
      if (held_.size() >= kMaxHeldMessages) held_.pop_front();
      held_.push_back(LogLine(line));
      return;
  }
}

void LocalConsole::ReprintHeld() {
  for (const std::string& line : held_) WriteOut(kStderr, line);
  held_.clear();
}

void LocalConsole::ReadKeyboard() {
  // The wait's poll found nothing a moment ago.
  if (!KeysReadable() || KnownQuiet(keyFd_)) return;
  pollfd p{keyFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  if (p.revents & POLLNVAL) {
    keyFd_ = -1;
    return;
  }
  std::uint8_t buf[64];
  ssize_t n = 0;
  {
    JobControlHold hold;
    n = read(keyFd_, buf, sizeof buf);
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // End of file (or a terminal that hung up): no key can come again.
    bool terminalGone = keyFd_ == ttyFd_ && n < 0 && errno == EIO;
    decoder_.Finish();
    keyFd_ = -1;
    // A terminal that fails a read is gone for the screen too: headless from now on.
    if (terminalGone) Restore();
    return;
  }
  std::int64_t now = TheClock().MonotonicMs();
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == detachByte_) {
      detachRequested_ = true;
      continue;
    }
    decoder_.Feed(buf[i], now);
  }
}

bool LocalConsole::KeyWaiting() {
  Attach();
  if (!decoder_.HasKey()) ReadKeyboard();
  decoder_.Tick(TheClock().MonotonicMs());
  return decoder_.HasKey();
}

// The process has one controlling terminal; local_console.h is its interface.
LocalConsole g_console;

}  // namespace

void OpenLocalConsole(const LocalConsoleOptions& options) {
  g_console.Open(options);
  SetConsoleBackend(&g_console);
}

void ExcludeCallerDevice(int fd) {
  g_console.Exclude(DeviceIdOf(fd));
}

bool LocalConsoleDetachRequested() {
  return g_console.DetachRequested();
}

void CloseLocalConsole() {
  ConPresent();
  TheConsoleBackend().Restore();
  // The last messages were painted on the alternate screen, which is gone.
  g_console.ReprintHeld();
}
