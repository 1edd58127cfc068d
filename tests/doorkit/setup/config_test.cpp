#include "doorkit/setup/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doorkit/setup/setup_fixture.h"

namespace {

class ConfigTest : public SetupTest {
 protected:
  // Writes quipwal.cfg, runs ReadDoorConfig in the node directory; the exit code or -1.
  int ReadConfig(const std::string& bytes, const std::vector<std::string>& args = {}) {
    dir.Write("quipwal.cfg", bytes);
    return ReadIn(args);
  }
  // Reads whatever the directory holds under that name, so a test can try a missing file or run
  // many switch sets against one file.
  int ReadIn(const std::vector<std::string>& args = {}) {
    ScopedChdir in(dir.dir());
    door.configFileName = "quipwal.cfg";
    SetArgs(args);
    StartValues();
    return RunToEnd(ReadDoorConfig);
  }
};

TEST_F(ConfigTest, ReadsTheFourLines) {
  // Blanks around a line go, and the sysop's name is split at its first space: "Sam Q Public"
  // gives "Sam" and "Q Public", while "Sam  Q" keeps the second space in " Q". The type matches in
  // upper or lower case, and a fifth line is ignored.
  struct Case {
    std::string bytes;
    const char* bbs;
    const char* sysopFirst;
    const char* sysopLast;
    int kind;
    int locked;
  } cases[] = {
      {"  Quip BBS  \r\n Sam Sysop \r\nLOCAL\r\n0\r\n", "Quip BBS", "Sam", "Sysop", kDropLocal, 0},
      {"B\r\nSam\r\nDOOR.SYS\r\n2400\r\n", "B", "Sam", "", kDropDoorSys, 2400},
      {"B\r\n  Sam Q Public  \r\n dorinfo.def\r\n 115200 \r\n", "B", "Sam", "Q Public",
       kDropDorinfo, 115200},
      {"B\r\nSam  Q\r\ndoor32.sys\r\n57600\r\nline 5\r\n", "B", "Sam", " Q", kDropDoor32, 57600},
      // LF-only line ends, and a Ctrl-Z after the last line.
      {"B\nSam Sysop\nDoor.Sys\n9600\n\x1a garbage", "B", "Sam", "Sysop", kDropDoorSys, 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_EQ(ReadConfig(c.bytes), -1);
    EXPECT_EQ(door.bbsName, c.bbs);
    EXPECT_EQ(door.sysopFirstName, c.sysopFirst);
    EXPECT_EQ(door.sysopLastName, c.sysopLast);
    EXPECT_EQ(door.dropFileKind, c.kind);
    EXPECT_EQ(door.lockedBaud, c.locked);
  }
}

// The lines after the kit's four are kept as they stand for the
// application, as many as it asks for, from the one read of the file.
TEST_F(ConfigTest, KeepsTheApplicationsLinesAsTheyStand) {
  const std::string bytes =
      "B\r\nSam\r\nLOCAL\r\n0\r\n  list.xml \r\nPost.SH\r\n\r\nlast\r\nnot kept\r\n";
  ASSERT_EQ(ReadConfig(bytes), -1);
  EXPECT_EQ(ConfigLine(5), "");  // none asked for
  door.appConfigLines = 4;
  dir.Write("quipwal.cfg", bytes);
  {
    ScopedChdir in(dir.dir());
    SetArgs({});
    ASSERT_EQ(RunToEnd(ReadDoorConfig), -1);
  }
  EXPECT_EQ(ConfigLine(4), "");  // the kit's own
  EXPECT_EQ(ConfigLine(5), "  list.xml ");
  EXPECT_EQ(ConfigLine(6), "Post.SH");
  EXPECT_EQ(ConfigLine(7), "");
  EXPECT_EQ(ConfigLine(8), "last");
  EXPECT_EQ(ConfigLine(9), "");  // past the lines asked for
  // A file that ends before them leaves the rest empty; a new read forgets the old.
  dir.Write("quipwal.cfg", "B\r\nSam\r\nLOCAL\r\n0\r\nonly");
  {
    ScopedChdir in(dir.dir());
    ASSERT_EQ(RunToEnd(ReadDoorConfig), -1);
  }
  EXPECT_EQ(ConfigLine(5), "only");
  EXPECT_EQ(ConfigLine(6), "");
}

TEST_F(ConfigTest, LongBinaryLinesAreCutNotFatal) {
  std::string huge(100 * 1024, 'x');
  std::string bytes = huge + "\r\n" + std::string("S\0p\xff", 4) + "\r\nLOCAL\r\n0\r\n";
  ASSERT_EQ(ReadConfig(bytes), -1);
  EXPECT_EQ(door.bbsName.size(), 255u);
  EXPECT_EQ(door.sysopFirstName.str(), std::string("S\0p\xff", 4));
  EXPECT_EQ(door.dropFileKind, kDropLocal);
}

TEST_F(ConfigTest, BadLinesEndWithTheirMessages) {
  const std::string badType = "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS.";
  const std::string badRate = "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200.";
  struct Case {
    std::string bytes;
    std::string first;
    std::string second;
  } cases[] = {
      // Two lines only: line 3 reads as empty.
      {"B\r\nSam\r\n", "The Drop file type you specified, \"\", is not valid!", badType},
      {"B\r\nSam\r\n door.sy \r\n0\r\n",
       "The Drop file type you specified, \"DOOR.SY\", is not valid!", badType},
      // Both wrong: only the type is reported.
      {"B\r\nSam\r\nFOO\r\n123\r\n", "The Drop file type you specified, \"FOO\", is not valid!",
       badType},
      {"B\r\nSam\r\nLOCAL\r\n9,600\r\n", "BPS Rate in config file, \"quipwal.cfg\", is not valid!",
       badRate},
      {"B\r\nSam\r\nLOCAL\r\n02400\r\n", "BPS Rate in config file, \"quipwal.cfg\", is not valid!",
       badRate},
      {"B\r\nSam\r\nLOCAL\r\n\r\n", "BPS Rate in config file, \"quipwal.cfg\", is not valid!",
       badRate},
      {std::string("\0\x01\x02\xfe", 4), "The Drop file type you specified, \"\", is not valid!",
       badType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    console.messages.clear();
    console.bellsSounded = 0;
    std::int64_t before = clock.Ms();
    EXPECT_EQ(ReadConfig(c.bytes), 1);
    EXPECT_EQ(console.messages, (std::vector<std::string>{c.first, c.second}));
    EXPECT_EQ(console.bellsSounded, 1);  // the console bell, not the fatal beeps
    EXPECT_EQ(clock.Ms() - before, 2000);
    EXPECT_EQ(TheScreen().attr & 0x0f, 12);
    EXPECT_TRUE(door.localMode);
  }
}

TEST_F(ConfigTest, MissingFileOrDirectoryIsFatal) {
  const std::string message = "HEY! Can't Load \"quipwal.cfg\", which is the Config File!";
  EXPECT_EQ(ReadIn(), 1);
  EXPECT_EQ(console.messages, std::vector<std::string>{message});
  EXPECT_EQ(console.bellsSounded, 4);  // the two-tone beep twice

  // Now the name exists but can't be read as a file, and the reader must answer as if it were
  // missing.
  std::filesystem::create_directory(dir.Path("quipwal.cfg"));
  console.messages.clear();
  EXPECT_EQ(ReadIn(), 1);
  EXPECT_EQ(console.messages, std::vector<std::string>{message});
}

TEST_F(ConfigTest, SwitchesOverrideTheFile) {
  dir.Write("quipwal.cfg", CrLf({"B", "Sam", "DOOR.SYS", "0"}));
  // The node is kept in a byte: 300 becomes 300 - 256 = 44, and -1 becomes 255. Text that is no
  // number, or one too large to parse, gives 0; $ starts a hexadecimal number; the last of several
  // switches wins. The path gets a closing slash if it has none, so a bare /D means "/".
  struct Case {
    std::vector<std::string> args;
    int node;
    const char* path;
    int kind;
  } cases[] = {
      {{}, 1, "", kDropDoorSys},
      {{"/N300"}, 44, "", kDropDoorSys},
      {{"/N0"}, 0, "", kDropDoorSys},
      {{"/Nx"}, 0, "", kDropDoorSys},
      {{"/N 12"}, 12, "", kDropDoorSys},
      {{"/n$ff"}, 255, "", kDropDoorSys},
      {{"/N-1"}, 255, "", kDropDoorSys},
      {{"/N99999999999"}, 0, "", kDropDoorSys},
      {{"/N5", "/N6"}, 6, "", kDropDoorSys},
      {{"/D"}, 1, "/", kDropDoorSys},
      {{"/d/home/bbs/Node1"}, 1, "/home/bbs/Node1/", kDropDoorSys},
      {{"/D/home/bbs/", "/Dnode2"}, 1, "node2/", kDropDoorSys},
      {{"/L"}, 1, "", kDropLocal},
      {{"/lanything"}, 1, "", kDropLocal},
      // Ignored without a word: "/" alone, no slash, other letters, a late "/?".
      {{"/", "L", "N5", "/X", "/?", "/B57600"}, 1, "", kDropDoorSys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    console.messages.clear();
    ASSERT_EQ(ReadIn(c.args), -1);
    EXPECT_EQ(door.nodeNumber, c.node);
    EXPECT_EQ(door.dropFilePath, c.path);
    EXPECT_EQ(door.dropFileKind, c.kind);
    EXPECT_EQ(door.lockedBaud, 0);  // /B never changes it
    EXPECT_TRUE(console.messages.empty());
  }
}

TEST_F(ConfigTest, CallerLineSwitches) {
  dir.Write("quipwal.cfg", CrLf({"B", "Sam", "DOOR32.SYS", "0"}));
  ASSERT_EQ(ReadIn({"/s", "/P/dev/ttyUSB0"}), -1);
  EXPECT_TRUE(door.stdioLine);
  EXPECT_EQ(door.serialDevice, "/dev/ttyUSB0");
  // Tells a typed /N from the default node number, which the value 1 alone could not.
  EXPECT_FALSE(NodeSwitchGiven());
  EXPECT_FALSE(door.utf8Caller);
  ASSERT_EQ(ReadIn({"/N3"}), -1);
  EXPECT_TRUE(NodeSwitchGiven());
  for (const char* u : {"/U", "/u"}) {
    // Cleared by hand so that /u has to set it and can't pass on what /U left.
    door.utf8Caller = false;
    ASSERT_EQ(ReadIn({u, "/S"}), -1);
    EXPECT_TRUE(door.utf8Caller) << u;
  }
}

}  // namespace
