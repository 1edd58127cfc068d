// Small stand-ins for the platform seams in the fuzz targets: a clock that
// jumps over every wait, a sysop keyboard that is gone, and a caller's line
// that records what the door sends. FreshDoor puts them in place with a new
// door state; RunGuarded runs a piece of the door that may end the program
// and then the exit chain, as main does.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/setup/door_state.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace fuzz {

class JumpClock final : public Clock {
 public:
  TimeOfDay Now() override {
    std::int64_t day = ms % (24LL * 3600 * 1000);
    int s = static_cast<int>(day / 1000);
    return {s / 3600, (s / 60) % 60, s % 60, static_cast<int>((day % 1000) / 10)};
  }
  std::int64_t MonotonicMs() override { return ms; }
  void WaitReadable(std::span<const int>, int maxMs) override { ms += maxMs > 0 ? maxMs : 1; }
  std::int64_t ms = 10 * 3600 * 1000;
};

// The caller: input bytes from a buffer (the carrier drops when they run out
// if dropAtEnd), output appended to `sent`.
class RecordingLine final : public CommLine {
 public:
  bool Carrier() override { return carrier; }
  bool CharReady() override {
    if (input.empty() && dropAtEnd) carrier = false;
    return !carrier || !input.empty();
  }
  std::uint8_t ReadChar() override {
    if (input.empty()) return 0;
    std::uint8_t b = static_cast<std::uint8_t>(input.front());
    input.remove_prefix(1);
    return b;
  }
  void Write(std::string_view bytes) override {
    // Bounded, so a long run cannot grow without end.
    if (sent.size() < (1u << 20)) sent.append(bytes);
  }
  void Push() override {}
  void FlushOut() override {}
  void PurgeOut() override {}
  void LowerDtr() override { carrier = false; }
  void Deinit() override {}
  int PollFd() const override { return -1; }

  bool carrier = true;
  bool dropAtEnd = true;
  std::string_view input;
  std::string sent;
};

inline JumpClock& TheJumpClock() {
  static JumpClock clock;
  return clock;
}

// A new door: fresh state, screen and fakes, local mode, no exit procedure.
inline void FreshDoor() {
  door = DoorState{};
  SetClock(&TheJumpClock());
  SetConsoleBackend(nullptr);  // the silent stand-in: no keyboard, nothing painted
  SetCommLine(nullptr);
  ExitProcSlot() = nullptr;
  SimulateSignalsForTest(false, false);
  ModelReset(TheScreen());
  DoorInitDefaults();
}

// Puts a recording line in as the caller's; the door holds a proxy so the
// recording stays readable after the door lets go of the line.
inline RecordingLine& AttachRecordingLine(bool ansi) {
  static RecordingLine line;
  line = RecordingLine{};
  class Proxy final : public CommLine {
   public:
    bool Carrier() override { return line.Carrier(); }
    bool CharReady() override { return line.CharReady(); }
    std::uint8_t ReadChar() override { return line.ReadChar(); }
    void Write(std::string_view b) override { line.Write(b); }
    void Push() override {}
    void FlushOut() override {}
    void PurgeOut() override {}
    void LowerDtr() override { line.LowerDtr(); }
    void Deinit() override {}
    int PollFd() const override { return -1; }
  };
  SetCommLine(std::make_unique<Proxy>());
  door.localMode = false;
  door.ansiOn = ansi;
  door.graphicsMode = ansi ? 3 : 1;
  return line;
}

// Runs fn; when it ends the program, runs the exit chain. Returns the exit
// code, or -1 when fn returned.
template <typename Fn>
int RunGuarded(Fn&& fn) {
  try {
    fn();
  } catch (const ProgramEnd& end) {
    return RunExitChain(end.code);
  }
  return -1;
}

// A private directory for this fuzzing process (removed at exit).
inline const std::string& WorkDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/quipwal-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    std::string d = made;
    static std::string forCleanup = d;
    std::atexit([] { std::system(("rm -rf '" + forCleanup + "'").c_str()); });
    return d;
  }();
  return dir;
}

// Writes bytes to name in the work directory; returns the full path.
inline std::string WriteWorkFile(const std::string& name, std::string_view bytes) {
  std::string path = WorkDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return path;
}

// Splits bytes at NUL into words (a fuzzed command line), at most max words.
inline std::vector<std::string> SplitWords(std::string_view bytes, std::size_t max) {
  std::vector<std::string> words;
  while (!bytes.empty() && words.size() < max) {
    std::size_t nul = bytes.find('\0');
    words.emplace_back(bytes.substr(0, nul));
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return words;
}

}  // namespace fuzz
