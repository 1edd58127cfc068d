// Stand-ins for the platform seams, for the tests and the fuzz drivers alike
// (no GoogleTest here): a clock that only moves when the door waits, a sysop
// keyboard that types scripted keys at scripted moments, and a caller's line
// with scripted input that records what the door sends. Plus a private
// directory for files and a runner for code that may end the program.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"

// A clock that only moves when the door waits (or the test says so). Its
// wall clock and its monotonic clock run together, unless the test steps the
// wall clock alone (as a time server's correction does).
class FakeClock final : public Clock {
 public:
  // The wall clock counts milliseconds from a midnight, as the local time of
  // day would show it.
  WallReading ReadWall() override;
  std::int64_t MonotonicMs() override { return ms_; }
  // Finds every descriptor given ready (a fake cannot tell): the callers look themselves.
  std::uint32_t WaitReadable(std::span<const int> fds, int maxMs) override;

  // Runs both clocks on to the next moment the wall clock shows this time
  // (at once when it shows it now; past midnight when it is earlier today).
  void Set(int hour, int minute, int second);
  void Advance(std::int64_t ms) { ms_ += ms; }
  // Sets the wall clock back (negative) or forward; the monotonic clock stays.
  void StepWall(std::int64_t ms) { wallOffsetMs_ += ms; }
  // Wake a wait early at this moment (when a scripted key becomes due).
  void AddWakeup(std::int64_t atMs) { wakeups_.push_back(atMs); }
  std::int64_t Ms() const { return ms_; }
  // Back to 10:00:00.00 with no wall step, no wake-ups and no waits counted.
  void Reset();

  int waits = 0;  // calls of WaitReadable
  // Every wait moves the clock at least this far, so a wait of 0 ms cannot
  // spin for ever (a fuzz driver sets 1; the tests keep 0 for exact timing).
  int minimumStepMs = 0;

 private:
  static constexpr std::int64_t kStartMs = 10 * 3600 * 1000;  // 10:00:00.00
  std::int64_t ms_ = kStartMs;
  std::int64_t wallOffsetMs_ = 0;
  std::vector<std::int64_t> wakeups_;
};

// The sysop's keyboard: bytes become readable at scripted moments.
class FakeConsole final : public ConsoleBackend {
 public:
  explicit FakeConsole(FakeClock& clock) : clock_(clock) {}
  bool KeyWaiting() override;
  std::uint8_t ReadKey() override;
  int KeyboardFd() const override { return -1; }
  int KeyDeadlineMs() override { return -1; }
  bool KeyboardGone() const override { return keys_.empty() && gone; }
  void Present(ScreenModel& model) override {
    bellsSounded += model.bells;
    model.bells = 0;
    ++presents;
  }
  void SysopMessage(std::string_view line) override;
  void Restore() override { ++restores; }
  void NormalCursor() override { ++normalCursors; }

  // Queue key bytes (an extended key: 0 and its scan code) due now or later.
  void Type(std::string_view bytes, std::int64_t atMs = -1);
  void TypeScan(std::uint8_t scan, std::int64_t atMs = -1);
  // No keys, no messages, nothing counted.
  void Reset();

  std::vector<std::string> messages;
  // Messages beyond this many are not kept (a fuzz driver bounds them).
  std::size_t messageLimit = std::numeric_limits<std::size_t>::max();
  int bellsSounded = 0;
  int presents = 0;
  int restores = 0;
  int normalCursors = 0;
  bool gone = true;  // no more keys once the script is used up (ConReadLine stops)

 private:
  struct Key {
    std::uint8_t byte;
    std::int64_t dueMs;
  };
  FakeClock& clock_;
  std::deque<Key> keys_;
};

// The caller's line: scripted input, recorded output and operations.
class FakeLine final : public CommLine {
 public:
  explicit FakeLine(FakeClock& clock) : clock_(clock) {}
  bool Carrier() override { return carrier; }
  bool CharReady() override;
  std::uint8_t ReadChar() override;
  void Write(std::string_view bytes) override;
  void Push() override { ++pushes; }
  std::size_t OutputQueued() override;
  void FlushOut() override { log.push_back("flush"); }
  void PurgeOut() override { log.push_back("purge"); }
  void LowerDtr() override {
    log.push_back("dtr");
    carrier = false;
  }
  void Deinit() override { log.push_back("deinit"); }
  int PollFd() const override { return -1; }

  void Type(std::string_view bytes, std::int64_t atMs = -1);
  // Drop the carrier at a moment (or now).
  void HangUpAt(std::int64_t atMs) { hangupAtMs_ = atMs; }
  // No input, nothing recorded, carrier up, options as they start.
  void Reset();

  // A line for the door that forwards to this one, so the recording
  // survives the door letting go of its line (CommDeinit).
  std::unique_ptr<CommLine> Proxy();

  bool carrier = true;
  // The carrier drops once the scripted input is used up (a fuzz driver's
  // caller who has said all there is).
  bool hangUpWhenDry = false;
  // Bytes sent beyond this many are not kept.
  std::size_t sentLimit = std::numeric_limits<std::size_t>::max();
  // How fast the line sends, in bytes a second of the fake clock (a modem
  // at 2400 bps sends 240); 0: everything has left as soon as it is written.
  int bytesPerSecond = 0;
  std::string sent;
  std::vector<std::string> log;
  int pushes = 0;

 private:
  struct Byte {
    std::uint8_t byte;
    std::int64_t dueMs;
  };
  void ApplyHangup();
  FakeClock& clock_;
  std::deque<Byte> input_;
  std::int64_t hangupAtMs_ = -1;
  double sentAllAtMs_ = 0;  // when the line has sent all written so far
};

// Puts the fakes in place of the platform's clock, console and line (no
// line: local), with a blank local screen, an empty exit procedure slot,
// no signals and no end of the call recorded (a test's end must not be
// taken for the next one's); UninstallFakes puts the platform's own back.
void InstallFakes(FakeClock& clock, FakeConsole& console);
void UninstallFakes();

// Sets or clears the signal flags as if the signals had come (terminate:
// SIGTERM), or had not; SimulateEndingSignal sets the given ending signal.
// InstallFakes and UninstallFakes clear them.
void SimulateSignals(bool hangup, bool terminate);
void SimulateEndingSignal(int sig);

// Runs fn; if it ends the program, runs the exit procedure as main does.
// Returns the exit code, or -1 when fn returned normally.
int RunGuarded(const std::function<void()>& fn);

// Names of the files in a directory.
std::set<std::string> FilesIn(const std::string& dir);

// Everything the other end of a line (a socket, a pipe) can read from fd
// until quietMs pass with nothing more.
std::string ReadUntilQuiet(int fd, int quietMs);

// Caps the size of files this process writes while it lives, as a full disk
// would: a write past it fails with EFBIG.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes);
  ~FileSizeCap();
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

// A private directory for files, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a file (bytes as given) and returns its path.
  std::string Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};
