/*
 * Runs tests on scripted time. Keys and line input are queued as bytes with a due time on the
 * shared fake clock, and a byte can be seen only once the clock reaches that time. Scripting a
 * byte for a given moment also registers a wake-up, so a wait ends just when the byte falls due.
 * InstallFakes puts clock and console in place, and UninstallFakes must follow while both still
 * exist. The remaining helpers capture program ends, cap file sizes and handle temporary files.
 */
#include "support/fakes.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/door_end.h"
#include "platform/program_end.h"
#include "platform/signal_flags.h"
#include "platform/signals.h"

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

class LineProxy final : public CommLine {
 public:
  explicit LineProxy(FakeLine& line) : line_(line) {}
  bool Carrier() override { return line_.Carrier(); }
  bool CharReady() override { return line_.CharReady(); }
  std::uint8_t ReadChar() override { return line_.ReadChar(); }
  void Write(std::string_view bytes) override { line_.Write(bytes); }
  void Push() override { line_.Push(); }
  std::size_t OutputQueued() override { return line_.OutputQueued(); }
  void FlushOut() override { line_.FlushOut(); }
  void PurgeOut() override { line_.PurgeOut(); }
  void LowerDtr() override { line_.LowerDtr(); }
  void Deinit() override { line_.Deinit(); }
  int PollFd() const override { return line_.PollFd(); }

 private:
  FakeLine& line_;
};

}  // namespace

WallReading FakeClock::ReadWall() {
  std::int64_t wall = ms_ + wallOffsetMs_;
  // Rounds down for times before midnight too: -5 ms gives second -1 and 99 hundredths, where
  // plain division would give second 0 and a negative fraction.
  std::int64_t seconds = wall >= 0 ? wall / 1000 : (wall - 999) / 1000;
  return {seconds, static_cast<int>((wall - seconds * 1000) / 10)};
}

void FakeClock::Set(int hour, int minute, int second) {
  std::int64_t wall = ms_ + wallOffsetMs_;
  std::int64_t wanted = ((hour * 60LL + minute) * 60 + second) * 1000;
  // The second modulo keeps the step in 0 to one day less 1 ms, so time never runs backwards: at
  // 10:00:00, asking for 09:00:00 gives -1 h, then 23 h ahead.
  std::int64_t ahead = ((wanted - wall) % kDayMs + kDayMs) % kDayMs;
  ms_ += ahead;
}

std::uint32_t FakeClock::WaitReadable(std::span<const int> fds, int maxMs) {
  ++waits;
  std::int64_t until = ms_ + std::max({maxMs, minimumStepMs, 0});
  // Stops at the earliest wake-up strictly inside the wait; those already reached are ignored, or
  // the clock would stand still.
  for (std::int64_t w : wakeups_)
    if (w > ms_ && w < until) until = w;
  ms_ = until;
  std::uint32_t ready = 0;
  for (std::size_t i = 0; i < fds.size() && i < kMaxWaitFds; ++i)
    if (fds[i] >= 0) ready |= std::uint32_t{1} << i;
  return ready;
}

void FakeClock::Reset() {
  ms_ = kStartMs;
  wallOffsetMs_ = 0;
  wakeups_.clear();
  waits = 0;
}

bool FakeConsole::KeyWaiting() {
  // Only the front key counts, so a key queued later with an earlier time still waits its turn.
  return !keys_.empty() && keys_.front().dueMs <= clock_.Ms();
}

std::uint8_t FakeConsole::ReadKey() {
  if (keys_.empty()) return 0;
  std::uint8_t b = keys_.front().byte;
  keys_.pop_front();
  return b;
}

void FakeConsole::SysopMessage(std::string_view line) {
  if (messages.size() < messageLimit) messages.emplace_back(line);
}

void FakeConsole::Type(std::string_view bytes, std::int64_t atMs) {
  std::int64_t due = atMs < 0 ? clock_.Ms() : atMs;
  if (atMs >= 0) clock_.AddWakeup(atMs);
  for (char c : bytes) keys_.push_back({static_cast<std::uint8_t>(c), due});
}

void FakeConsole::TypeScan(std::uint8_t scan, std::int64_t atMs) {
  // Built from a character list because a C string would end at the leading zero.
  std::string pair{'\0', static_cast<char>(scan)};
  Type(pair, atMs);
}

void FakeConsole::Reset() {
  keys_.clear();
  messages.clear();
  bellsSounded = presents = restores = normalCursors = 0;
  gone = true;
}

void FakeLine::ApplyHangup() {
  // The scripted hang-up takes effect when the door next polls or reads input, not at the moment
  // itself.
  if (hangupAtMs_ >= 0 && clock_.Ms() >= hangupAtMs_) carrier = false;
  if (hangUpWhenDry && input_.empty()) carrier = false;
}

bool FakeLine::CharReady() {
  ApplyHangup();
  if (!carrier) return true;  // a hung-up line reads as ready, like the real ones
  return !input_.empty() && input_.front().dueMs <= clock_.Ms();
}

std::uint8_t FakeLine::ReadChar() {
  ApplyHangup();
  if (input_.empty() || input_.front().dueMs > clock_.Ms()) return 0;
  std::uint8_t b = input_.front().byte;
  input_.pop_front();
  return b;
}

void FakeLine::Write(std::string_view bytes) {
  // Tested before subtracting, since the limit may be lower than what is already kept and the
  // unsigned difference would wrap.
  std::size_t room = sent.size() < sentLimit ? sentLimit - sent.size() : 0;
  sent.append(bytes.substr(0, room));
  if (bytesPerSecond > 0) {
    // New bytes queue behind unsent ones. At 240 bytes a second, 120 bytes written at 1000 ms are
    // out at 1500; 120 more written at 1200 are out at 2000.
    double from = std::max(sentAllAtMs_, static_cast<double>(clock_.Ms()));
    sentAllAtMs_ = from + 1000.0 * static_cast<double>(bytes.size()) / bytesPerSecond;
  }
}

std::size_t FakeLine::OutputQueued() {
  double left = sentAllAtMs_ - static_cast<double>(clock_.Ms());
  if (bytesPerSecond <= 0 || left <= 0) return 0;
  // Rounded up, so a partly sent byte still counts as queued.
  return static_cast<std::size_t>(std::ceil(left * bytesPerSecond / 1000.0));
}

void FakeLine::Type(std::string_view bytes, std::int64_t atMs) {
  std::int64_t due = atMs < 0 ? clock_.Ms() : atMs;
  if (atMs >= 0) clock_.AddWakeup(atMs);
  for (char c : bytes) input_.push_back({static_cast<std::uint8_t>(c), due});
}

void FakeLine::Reset() {
  input_.clear();
  hangupAtMs_ = -1;
  carrier = true;
  hangUpWhenDry = false;
  sentLimit = std::numeric_limits<std::size_t>::max();
  bytesPerSecond = 0;
  sentAllAtMs_ = 0;
  sent.clear();
  log.clear();
  pushes = 0;
}

std::unique_ptr<CommLine> FakeLine::Proxy() {
  return std::make_unique<LineProxy>(*this);
}

void SimulateSignals(bool hangup, bool terminate) {
  g_signalFlags.hangup = hangup ? 1 : 0;
  g_signalFlags.terminate = terminate ? SIGTERM : 0;
}

void SimulateEndingSignal(int sig) {
  g_signalFlags.terminate = sig;
}

void InstallFakes(FakeClock& clock, FakeConsole& console) {
  SetClock(&clock);
  SetConsoleBackend(&console);
  SetCommLine(nullptr);
  SetExitProcedure(nullptr);
  SimulateSignals(false, false);
  ResetDoorEnd();
  ModelReset(TheScreen());
}

void UninstallFakes() {
  SetCommLine(nullptr);
  SetConsoleBackend(nullptr);
  SetClock(nullptr);
  SetExitProcedure(nullptr);
  SimulateSignals(false, false);
  ResetDoorEnd();
}

int RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProgramEnd& end) {
    // Runs after fn's locals have been destroyed; any other exception passes through to the
    // caller.
    return RunExitProcedure(end.code);
  }
  return -1;
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

FileSizeCap::FileSizeCap(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  // The signal's default action would kill the process before the write could fail with EFBIG.
  oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit cap = old_;
  // Only the soft limit drops; the hard one stays, so the destructor may raise it again without
  // privileges.
  cap.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &cap);
}

FileSizeCap::~FileSizeCap() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  ::signal(SIGXFSZ, oldHandler_);
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/quipwal-test-XXXXXX";
  const char* made = mkdtemp(tmpl);
  // Without a directory of its own nothing can run (and nothing else may be removed).
  if (made == nullptr) std::abort();
  dir_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights to the directory, which would block removal.
  // Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Write(const std::string& name, std::string_view bytes) const {
  std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadUntilQuiet(int fd, int quietMs) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // The quiet time starts afresh after each chunk.
  while (poll(&p, 1, quietMs) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    // At end of file poll keeps reporting ready, so without this the loop would never finish.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}
