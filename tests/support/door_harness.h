// Test doubles for the platform seams and a fixture that gives every test a
// fresh door: fake clock, scripted local keyboard, recording caller's line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/setup/door_state.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/program_end.h"

// A clock that only moves when the door waits (or the test says so).
class FakeClock final : public Clock {
 public:
  TimeOfDay Now() override;
  std::int64_t MonotonicMs() override { return ms_; }
  void WaitReadable(std::span<const int> fds, int maxMs) override;

  void Set(int hour, int minute, int second);
  void Advance(std::int64_t ms) { ms_ += ms; }
  // Wake a wait early at this moment (when a scripted key becomes due).
  void AddWakeup(std::int64_t atMs) { wakeups_.push_back(atMs); }
  std::int64_t Ms() const { return ms_; }
  int waits = 0;  // calls of WaitReadable

 private:
  std::int64_t ms_ = 10 * 3600 * 1000;  // 10:00:00.00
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
  void SysopMessage(std::string_view line) override { messages.emplace_back(line); }
  void Restore() override { ++restores; }
  void NormalCursor() override { ++normalCursors; }

  // Queue key bytes (an extended key: 0 and its scan code) due now or later.
  void Type(std::string_view bytes, std::int64_t atMs = -1);
  void TypeScan(std::uint8_t scan, std::int64_t atMs = -1);

  std::vector<std::string> messages;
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
  void Write(std::string_view bytes) override { sent.append(bytes); }
  void Push() override { ++pushes; }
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

  bool carrier = true;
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
};

// Fresh door state, screen and fakes for every test.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs fn; if it ends the program, runs the exit chain like main does.
  // Returns the exit code, or -1 when fn returned normally.
  int RunToEnd(const std::function<void()>& fn);

  // A remote caller on the fake line (ANSI on, not local mode).
  FakeLine& AttachCaller(bool ansi = true);

  // Text of row `row` of the local screen (80 bytes, trailing spaces kept).
  std::string Row(int row) const;
  std::uint8_t AttrAt(int col, int row) const;

  FakeClock clock;
  FakeConsole console{clock};
  FakeLine* line = nullptr;

 private:
  // The test owns the fake line; the door holds a forwarding proxy, so the
  // recording survives CommDeinit.
  std::unique_ptr<FakeLine> ownedLine_;
};

// Writes a file (bytes as given) for a test; removes it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Runs the test body inside dir as the current directory.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string old_;
};
