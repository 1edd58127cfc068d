// A GoogleTest fixture with the platform's seams replaced by the fakes: a
// fake clock, a scripted local keyboard and, on request, a recording
// caller's line. For tests of the platform layer and everything above it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/program_end.h"
#include "support/fakes.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs fn; if it ends the program, runs the exit procedure as main does.
  // Returns the exit code, or -1 when fn returned normally.
  int RunToEnd(const std::function<void()>& fn) { return RunGuarded(fn); }

  // Opens a fake caller's line (a fresh one each call).
  FakeLine& AttachLine();

  // Text of row `row` of the local screen (80 bytes, trailing spaces kept).
  std::string Row(int row) const;
  std::uint8_t AttrAt(int col, int row) const;

  FakeClock clock;
  FakeConsole console{clock};
  FakeLine* line = nullptr;

 private:
  // The test owns the fake line; the platform holds a forwarding proxy.
  std::unique_ptr<FakeLine> ownedLine_;
};

// The permission bits of a file (not following a symbolic link).
unsigned ModeOf(const std::string& path);

// Sets (or with nullptr unsets) an environment variable for a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool wasSet_ = false;
  std::string old_;
};

// Runs the test body inside dir as the current directory.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string old_;
};
