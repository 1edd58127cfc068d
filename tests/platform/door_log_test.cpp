#include "platform/door_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/fakes.h"
#include "support/platform_fixture.h"

namespace {

class DoorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableDoorLog(true);
    SetDoorLogNode(0);
  }
  void TearDown() override { EnableDoorLog(false); }
  TempDir dir;
};

TEST(DoorLogLine, TimeNodeAndEventOnOneLine) {
  struct Case {
    int node;
    std::string event;
    std::string line;
  } cases[] = {
      {3, "start: Test Caller", "2026-12-24 13:45:07 node 3: start: Test Caller\n"},
      {0, "set-up error", "2026-12-24 13:45:07 node ?: set-up error\n"},
      // A name with line breaks or escapes cannot forge a second line.
      {1, "a\r\nb\x1b[2Jc\x7f", "2026-12-24 13:45:07 node 1: ab[2Jc\n"},
      // Code page 437 letters are written as UTF-8.
      {1, "Caf\x82", "2026-12-24 13:45:07 node 1: Caf\xC3\xA9\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DoorLogLine("2026-12-24 13:45:07", c.node, c.event), c.line) << c.event;
}

TEST_F(DoorLogTest, AppendsLinesToAPrivateFile) {
  ScopedChdir in(dir.dir());
  umask(022);
  SetDoorLogNode(2);
  DoorLog("first");
  DoorLog("second");
  std::string text = dir.Read(kDoorLogName);
  std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 2: first\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 2: second\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  struct stat st {};
  ASSERT_EQ(stat(dir.Path(kDoorLogName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DoorLogTest, NothingIsWrittenUntilEnabled) {
  ScopedChdir in(dir.dir());
  EnableDoorLog(false);
  DoorLog("event");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.Path(kDoorLogName))));
}

TEST_F(DoorLogTest, AFullLogIsRenamedAndANewOneBegun) {
  ScopedChdir in(dir.dir());
  std::string full(kDoorLogRotateBytes, 'x');
  dir.Write(kDoorLogName, full);
  DoorLog("after");
  EXPECT_EQ(dir.Read(kDoorLogOldName), full);
  std::string fresh = dir.Read(kDoorLogName);
  EXPECT_NE(fresh.find("after"), std::string::npos);
  EXPECT_LT(fresh.size(), 100u);
  // Only one old generation is kept.
  dir.Write(kDoorLogName, full);
  DoorLog("again");
  EXPECT_EQ(dir.Read(kDoorLogOldName), full);
}

// A rename that cannot be made (a directory at the old log's name) costs the
// rotation, not the lines: they go on into the full log, told once.
TEST_F(DoorLogTest, ALogThatCannotBeRotatedTakesEveryLineAndSaysSoOnce) {
  ScopedChdir in(dir.dir());
  std::string full(kDoorLogRotateBytes, 'x');
  dir.Write(kDoorLogName, full);
  ASSERT_EQ(mkdir(kDoorLogOldName, 0700), 0);
  DoorLog("one");
  DoorLog("two");
  std::string text = dir.Read(kDoorLogName);
  ASSERT_EQ(text.compare(0, full.size(), full), 0);
  std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node \\?: the log was not rotated "
      "\\(quipwal.log to quipwal.log.1: Is a directory\\): it goes on growing\n"
      ".{19} node \\?: one\n"
      ".{19} node \\?: two\n");
  std::string added = text.substr(full.size());
  EXPECT_TRUE(std::regex_match(added, shape)) << added;
}

TEST_F(DoorLogTest, AFifoOrADirectoryAtTheNameIsLeftAlone) {
  ScopedChdir in(dir.dir());
  ASSERT_EQ(mkfifo(kDoorLogName, 0600), 0);
  DoorLog("event");  // must not block on a FIFO nobody reads
  unlink(kDoorLogName);
  ASSERT_EQ(mkdir(kDoorLogName, 0700), 0);
  DoorLog("event");
  EXPECT_TRUE(std::filesystem::is_directory(kDoorLogName));
}

// The fault handler's line: the same shape as every other line, the local
// time worked out without the C library's time calls.
TEST_F(DoorLogTest, AFaultLineIsAnOrdinaryLineWithTheLocalTime) {
  ScopedChdir in(dir.dir());
  SetDoorLogNode(12);
  time_t before = time(nullptr);
  DoorLogFault("SIGBUS");
  SetDoorLogNode(0);
  DoorLogFault(nullptr);
  std::string text = dir.Read(kDoorLogName);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) node 12: end: fault SIGBUS, exit by "
          "signal SIGBUS\n"
          "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node \\?: end: fault signal, exit by signal "
          "signal\n")))
      << text;
  // Written within the second or two around the call, as localtime has it.
  bool near = false;
  for (time_t t = before; t <= before + 2 && !near; ++t) {
    tm local{};
    localtime_r(&t, &local);
    char want[32];
    strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &local);
    near = m[1].str() == want;
  }
  EXPECT_TRUE(near) << m[1].str();
}

// The call's first line waits for the first screen, or for the next line,
// and comes first either way, with the time it was given.
TEST_F(DoorLogTest, TheHeldFirstLineComesFirst) {
  ScopedChdir in(dir.dir());
  SetDoorLogNode(4);
  DoorLogHeld("start: One");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.Path(kDoorLogName))));
  DoorLog("event");
  WriteHeldDoorLog();  // written already: nothing more
  DoorLogHeld("start: Two");
  WriteHeldDoorLog();
  WriteHeldDoorLog();
  std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 4: start: One\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 4: event\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 4: start: Two\n");
  std::string text = dir.Read(kDoorLogName);
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

// A fault while the first line is held writes it before the fault's line.
TEST_F(DoorLogTest, AFaultWritesTheHeldFirstLineBeforeItsOwn) {
  ScopedChdir in(dir.dir());
  SetDoorLogNode(5);
  DoorLogHeld("start: Caf\x82");
  DoorLogFault("SIGSEGV");
  WriteHeldDoorLog();  // the handler's write does not make it go twice
  std::string text = dir.Read(kDoorLogName);
  std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 5: start: Caf\xC3\xA9\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 5: end: fault SIGSEGV, exit by signal "
      "SIGSEGV\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(DoorLogTest, NoFaultLineUntilEnabled) {
  ScopedChdir in(dir.dir());
  EnableDoorLog(false);
  DoorLogFault("SIGSEGV");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.Path(kDoorLogName))));
}

TEST_F(DoorLogTest, AnUnwritableDirectoryIsIgnored) {
  ScopedChdir in(dir.dir());
  chmod(dir.dir().c_str(), 0500);
  DoorLog("event");  // no file, no failure
  chmod(dir.dir().c_str(), 0700);
  if (geteuid() != 0) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.Path(kDoorLogName))));
  }
}

}  // namespace
