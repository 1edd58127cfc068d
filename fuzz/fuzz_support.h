// The fuzz targets' use of the test fakes (tests/support/fakes.h): a clock
// that jumps over every wait, a sysop keyboard that is gone, and a caller's
// line that records what the door sends and hangs up when its input runs
// out. FreshDoor puts them in place with a new door state; RunGuarded runs a
// piece of the door that may end the program and then the exit procedure, as
// main does.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/setup/door_state.h"
#include "doorkit/setup/lifecycle.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/process.h"
#include "support/fakes.h"

namespace fuzz {

// Kept small, so a long run cannot grow without end.
inline constexpr std::size_t kSentLimit = 1u << 20;
inline constexpr std::size_t kMessageLimit = 64;

inline FakeClock& TheFakeClock() {
  static FakeClock clock;
  return clock;
}

inline FakeConsole& TheFakeConsole() {
  static FakeConsole console(TheFakeClock());
  return console;
}

inline FakeLine& TheFakeLine() {
  static FakeLine line(TheFakeClock());
  return line;
}

// A new door: fresh state, screen and fakes, local mode, no exit procedure.
inline void FreshDoor() {
  FakeClock& clock = TheFakeClock();
  clock.Reset();
  clock.minimumStepMs = 1;  // no wait can stand still
  FakeConsole& console = TheFakeConsole();
  console.Reset();
  console.messageLimit = kMessageLimit;
  InstallFakes(clock, console);
  DoorInitDefaults();
}

// Puts a recording line in as the caller's, given `input` to read; the door
// holds a proxy so the recording stays readable after the door lets go of
// the line.
inline FakeLine& AttachRecordingLine(bool ansi, std::string_view input = {}) {
  FakeLine& line = TheFakeLine();
  line.Reset();
  line.hangUpWhenDry = true;
  line.sentLimit = kSentLimit;
  line.Type(input);
  SetCommLine(line.Proxy());
  door.localMode = false;
  door.ansiOn = ansi;
  door.graphicsMode = ansi ? kGraphicsAnsi : kGraphicsAscii;
  return line;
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
