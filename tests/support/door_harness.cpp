#include "support/door_harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/signals.h"

TimeOfDay FakeClock::Now() {
  std::int64_t dayMs = ms_ % (24LL * 3600 * 1000);
  int secs = static_cast<int>(dayMs / 1000);
  return {secs / 3600, (secs / 60) % 60, secs % 60, static_cast<int>((dayMs % 1000) / 10)};
}

void FakeClock::Set(int hour, int minute, int second) {
  std::int64_t day = ms_ / (24LL * 3600 * 1000);
  ms_ = day * 24LL * 3600 * 1000 + ((hour * 60LL + minute) * 60 + second) * 1000;
}

void FakeClock::WaitReadable(std::span<const int>, int maxMs) {
  ++waits;
  std::int64_t until = ms_ + std::max(maxMs, 0);
  for (std::int64_t w : wakeups_)
    if (w > ms_ && w < until) until = w;
  ms_ = until;
}

bool FakeConsole::KeyWaiting() { return !keys_.empty() && keys_.front().dueMs <= clock_.Ms(); }

std::uint8_t FakeConsole::ReadKey() {
  if (keys_.empty()) return 0;
  std::uint8_t b = keys_.front().byte;
  keys_.pop_front();
  return b;
}

void FakeConsole::Type(std::string_view bytes, std::int64_t atMs) {
  std::int64_t due = atMs < 0 ? clock_.Ms() : atMs;
  if (atMs >= 0) clock_.AddWakeup(atMs);
  for (char c : bytes) keys_.push_back({static_cast<std::uint8_t>(c), due});
}

void FakeConsole::TypeScan(std::uint8_t scan, std::int64_t atMs) {
  std::string pair{'\0', static_cast<char>(scan)};
  Type(pair, atMs);
}

void FakeLine::ApplyHangup() {
  if (hangupAtMs_ >= 0 && clock_.Ms() >= hangupAtMs_) carrier = false;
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

void FakeLine::Type(std::string_view bytes, std::int64_t atMs) {
  std::int64_t due = atMs < 0 ? clock_.Ms() : atMs;
  if (atMs >= 0) clock_.AddWakeup(atMs);
  for (char c : bytes) input_.push_back({static_cast<std::uint8_t>(c), due});
}

void DoorTest::SetUp() {
  door = DoorState{};
  SetClock(&clock);
  SetConsoleBackend(&console);
  SetCommLine(nullptr);
  ExitProcSlot() = nullptr;
  SimulateSignalsForTest(false, false);
  ModelReset(TheScreen());
  DoorInitDefaults();
}

void DoorTest::TearDown() {
  SetCommLine(nullptr);
  SetConsoleBackend(nullptr);
  SetClock(nullptr);
  ExitProcSlot() = nullptr;
  SimulateSignalsForTest(false, false);
}

int DoorTest::RunToEnd(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProgramEnd& end) {
    return RunExitChain(end.code);
  }
  return -1;
}

namespace {

class LineProxy final : public CommLine {
 public:
  explicit LineProxy(FakeLine& line) : line_(line) {}
  bool Carrier() override { return line_.Carrier(); }
  bool CharReady() override { return line_.CharReady(); }
  std::uint8_t ReadChar() override { return line_.ReadChar(); }
  void Write(std::string_view bytes) override { line_.Write(bytes); }
  void Push() override { line_.Push(); }
  void FlushOut() override { line_.FlushOut(); }
  void PurgeOut() override { line_.PurgeOut(); }
  void LowerDtr() override { line_.LowerDtr(); }
  void Deinit() override { line_.Deinit(); }
  int PollFd() const override { return line_.PollFd(); }

 private:
  FakeLine& line_;
};

}  // namespace

FakeLine& DoorTest::AttachCaller(bool ansi) {
  ownedLine_ = std::make_unique<FakeLine>(clock);
  line = ownedLine_.get();
  SetCommLine(std::make_unique<LineProxy>(*line));
  door.localMode = false;
  door.ansiOn = ansi;
  door.graphicsMode = ansi ? 3 : 1;
  return *line;
}

std::string DoorTest::Row(int row) const {
  std::string s;
  for (int c = 1; c <= ScreenModel::kCols; ++c) s += static_cast<char>(TheScreen().at(c, row).ch);
  return s;
}

std::uint8_t DoorTest::AttrAt(int col, int row) const { return TheScreen().at(col, row).attr; }

TempDir::TempDir() {
  char tmpl[] = "/tmp/quipwal-test-XXXXXX";
  char* made = mkdtemp(tmpl);
  dir_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) old_ = buf;
  if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
}

ScopedChdir::~ScopedChdir() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
}
