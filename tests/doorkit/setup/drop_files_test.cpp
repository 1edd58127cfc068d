/*
 * Turns sample drop files into checks on the global door: a test writes a file into its temporary
 * directory, Read picks the kind and runs ReadDropFile, and the expectations look at door
 * afterwards. Read gives -1 when the reader returned and the exit code when it ended the program.
 * Since door outlives a read, looping tests call StartValues before each one; it resets node,
 * maximum time, port and local mode and leaves the other fields as they were.
 */
#include "doorkit/setup/drop_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doorkit/setup/config.h"
#include "doorkit/setup/setup_fixture.h"

namespace {

class DropFileTest : public SetupTest {
 protected:
  // The base parses the command line, so the start values and the path go on top of it.
  // StartValues leaves the path alone and can be called again freely.
  void SetUp() override {
    SetupTest::SetUp();
    StartValues();
    door.dropFilePath = dir.dir() + "/";
  }

  // Runs ReadDropFile for a kind; the exit code or -1.
  int Read(int kind) {
    door.dropFileKind = static_cast<std::uint8_t>(kind);
    return RunToEnd(ReadDropFile);
  }

  // A DOOR.SYS of 20 lines with the used ones given.
  static std::string DoorSys(const std::string& port, const std::string& rate,
                             const std::string& name, const std::string& minutes,
                             const std::string& graphics) {
    std::vector<std::string> l(20, "x");
    l[0] = port;
    l[4] = rate;
    l[9] = name;
    l[10] = "Springfield";
    l[11] = "555-1234";
    l[14] = "100";
    l[18] = minutes;
    l[19] = graphics;
    return CrLf(l);
  }

  // A DORINFOn.DEF of 12 lines with the used ones given.
  static std::string Dorinfo(const std::string& port, const std::string& rate,
                             const std::string& graphics = "1", const std::string& minutes = "60") {
    return CrLf({"Other BBS", "Other", "Sysop", port, rate, "0", "john", "smith", "Springfield",
                 graphics, " 50 ", minutes});
  }
};

TEST_F(DropFileTest, DoorSysFields) {
  // COM2: gives port 1, as ports are counted from 0 here. The first name is what stands before the
  // first space, the last name the rest with its spaces taken out: QPUBLIC.
  dir.Write("DOOR.SYS", DoorSys("COM2:", "19200", "John Q  Public", "45", "GR"));
  ASSERT_EQ(Read(kDropDoorSys), -1);
  EXPECT_FALSE(door.localMode);
  EXPECT_EQ(door.commPort, 1);
  EXPECT_EQ(door.baudRate, 19200);
  EXPECT_EQ(door.userName, "John Q  Public");
  EXPECT_EQ(door.userFirstName, "JOHN");
  EXPECT_EQ(door.userLastName, "QPUBLIC");
  EXPECT_EQ(door.userLocation, "Springfield");
  EXPECT_EQ(door.securityLevel, 100);
  EXPECT_EQ(door.timeLimitMinutes, 45);
  EXPECT_EQ(door.graphicsMode, kGraphicsAnsi);
}

TEST_F(DropFileTest, DoorSysLineCases) {
  // 115200 does not fit in 16 bits and comes out as 115200 - 65536 = 49664. A trailing blank makes
  // the rate no number, so "9600 " gives 0. Graphics must match GR exactly, which leaves gr and
  // "GR " at ASCII. A name with a leading space splits right there and has an empty first name.
  struct Case {
    std::string port, rate, name, minutes, graphics;
    bool local;
    int commPort;
    unsigned baud;
    const char* first;
    const char* last;
    int minutesLeft;
    int mode;
  } cases[] = {
      {"COM0:", "0", "A B", "10", "RIP", true, -1, 0, "A", "B", 10, kGraphicsRip},
      {"COM1", "115200", "A", "10", "gr", false, 0, 49664, "A", "", 10, kGraphicsAscii},
      // A two-digit port leaves "1:", which is no number: local.
      {"COM10:", "2400", " Lead Space", "1500", "GR ", true, -1, 2400, "", "LEADSPACE", 999,
       kGraphicsAscii},
      {"", "", "", "-5", "", true, -1, 0, "", "", -5, kGraphicsAscii},
      // Digits beyond 32 bits are many minutes, not none.
      {"COM3:", "9600 ", "x", "99999999999", "GR", false, 2, 0, "X", "", 999, kGraphicsAnsi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + "/" + c.name);
    StartValues();
    dir.Write("DOOR.SYS", DoorSys(c.port, c.rate, c.name, c.minutes, c.graphics));
    ASSERT_EQ(Read(kDropDoorSys), -1);
    EXPECT_EQ(door.localMode, c.local);
    EXPECT_EQ(door.commPort, c.commPort);
    EXPECT_EQ(door.baudRate, c.baud);
    EXPECT_EQ(door.userFirstName, c.first);
    EXPECT_EQ(door.userLastName, c.last);
    EXPECT_EQ(door.timeLimitMinutes, c.minutesLeft);
    EXPECT_EQ(door.graphicsMode, c.mode);
  }
}

TEST_F(DropFileTest, ShortDoorSysLeavesNoMinutes) {
  // The file stops at the name, so the minutes and graphics lines are missing. They count as
  // empty, not as a fatal error.
  dir.Write("DOOR.SYS", "COM1:\nx\nx\nx\n2400\nx\nx\nx\nx\nJane Doe\n");  // LF-only, 10 lines
  ASSERT_EQ(Read(kDropDoorSys), -1);
  EXPECT_FALSE(door.localMode);
  EXPECT_EQ(door.baudRate, 2400);
  EXPECT_EQ(door.userName, "Jane Doe");
  EXPECT_EQ(door.timeLimitMinutes, 0);
  EXPECT_EQ(door.graphicsMode, kGraphicsAscii);
}

TEST_F(DropFileTest, DorinfoPortAndRateRule) {
  // Either line alone can make the call local: a port that is 0 or no number, or a rate that comes
  // out as 0. The rate is the text before BAUD less one character, normally the space: 2400BAUD
  // leaves 240, and of two spaces one stays behind and spoils the number.
  struct Case {
    std::string port, rate;
    bool local;
    unsigned baud;
  } cases[] = {
      {"COM2", "2400 BAUD,N,8,1", false, 2400},
      {"COM0", "2400 BAUD,N,8,1", true, 2400},  // port 0 wins over the rate
      {"COM1", "2400BAUD", false, 240},         // the digit before BAUD is lost
      {"COM1", "2400  BAUD", true, 0},          // "2400 " is no number
      {"COM1", " 9600 baud", false, 9600},      // one leading space goes
      {"COM1", "0 BAUD", true, 0},
      {"COM1", "LOCAL BAUD", true, 0},
      {"COM1", "LOCALBAUD", true, 0},
      {"COM1", "19200", true, 0},  // no BAUD at all
      {"CO", "2400 BAUD", true, 2400},
      {"COMx", "2400 BAUD", true, 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + "/" + c.rate);
    StartValues();
    dir.Write("DORINFO1.DEF", Dorinfo(c.port, c.rate));
    ASSERT_EQ(Read(kDropDorinfo), -1);
    EXPECT_EQ(door.localMode, c.local);
    EXPECT_EQ(door.baudRate, c.baud);
  }
}

TEST_F(DropFileTest, DorinfoFields) {
  // Graphics 0, 1 and 2 map to ASCII, ANSI and RIP, while 3 and 4 are taken as the mode itself.
  // Text counts as 0, and 256, one more than eight bits hold, ends up where 0 does.
  struct Case {
    std::string graphics;
    std::string minutes;
    int mode;
    int minutesLeft;
  } cases[] = {
      {"0", "60", kGraphicsAscii, 60},
      {"1", "60", kGraphicsAnsi, 60},
      {" 2 ", "60", kGraphicsRip, 60},
      {"3", "60", 3, 60},
      {"4", "60", 4, 60},
      {"x", "60", kGraphicsAscii, 60},
      {"256", "1500", kGraphicsAscii, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphics);
    StartValues();
    dir.Write("DORINFO1.DEF", Dorinfo("COM2", "2400 BAUD", c.graphics, c.minutes));
    ASSERT_EQ(Read(kDropDorinfo), -1);
    EXPECT_EQ(door.commPort, 1);
    EXPECT_EQ(door.graphicsMode, c.mode);
    EXPECT_EQ(door.timeLimitMinutes, c.minutesLeft);
    EXPECT_EQ(door.securityLevel, 50);
    EXPECT_EQ(door.userName, "john smith");
    EXPECT_EQ(door.userFirstName, "JOHN");
    EXPECT_EQ(door.userLastName, "SMITH");
    EXPECT_EQ(door.userLocation, "Springfield");
  }
}

// Minutes as hosts write them: above what 16 bits hold, padded with spaces
// or a tab. The same line in each of the three files.
TEST_F(DropFileTest, MinutesAreCappedAndReadBetweenBlanks) {
  // The limit is a 16-bit field, so the cap at 999 has to come before narrowing: 40000 would turn
  // into -25536, 65536 into 0 and 70000 into 4464. Negative minutes pass through unchanged. A
  // blank between the digits makes the line no number, which counts as 0.
  struct Case {
    std::string minutes;
    int left;
  } cases[] = {
      {"60", 60},       {"60 ", 60},    {" 60", 60},    {"\t60", 60},   {"60\t", 60},
      {" \t60 \t", 60}, {"999", 999},   {"1000", 999},  {"32767", 999}, {"32768", 999},
      {"40000", 999},   {"65536", 999}, {"70000", 999}, {"-5", -5},     {"", 0},
      {"6 0", 0},       {"sixty", 0},   {"0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.minutes + "]");
    StartValues();
    dir.Write("DORINFO1.DEF", Dorinfo("COM2", "2400 BAUD", "1", c.minutes));
    ASSERT_EQ(Read(kDropDorinfo), -1);
    EXPECT_EQ(door.timeLimitMinutes, c.left) << "DORINFO1.DEF";
    StartValues();
    dir.Write("DOOR.SYS", DoorSys("COM1:", "19200", "A B", c.minutes, "GR"));
    ASSERT_EQ(Read(kDropDoorSys), -1);
    EXPECT_EQ(door.timeLimitMinutes, c.left) << "DOOR.SYS";
    StartValues();
    dir.Write("DOOR32.SYS", CrLf({"0", "0", "0", "BBS", "1", "A B", "AB", "10", c.minutes, "1"}));
    ASSERT_EQ(Read(kDropDoor32), -1);
    EXPECT_EQ(door.timeLimitMinutes, c.left) << "DOOR32.SYS";
  }
}

TEST_F(DropFileTest, DorinfoNameFollowsTheNode) {
  dir.Write("DORINFO12.DEF", CrLf({"B", "S", "S", "COM1", "2400 BAUD", "", "Ann"}));
  door.nodeNumber = 12;
  ASSERT_EQ(Read(kDropDorinfo), -1);
  EXPECT_EQ(door.userName, "Ann");  // no last name, no trailing space
  EXPECT_EQ(door.userLastName, "");
  EXPECT_EQ(door.timeLimitMinutes, 0);

  // /N0: DORINFO0.DEF is read, then the node becomes 1.
  dir.Write("DORINFO0.DEF", Dorinfo("COM1", "2400 BAUD"));
  door.nodeNumber = 0;
  ASSERT_EQ(Read(kDropDorinfo), -1);
  EXPECT_EQ(door.nodeNumber, 1);
  EXPECT_EQ(door.userName, "john smith");
}

TEST_F(DropFileTest, NamesAreFoundIgnoringCase) {
  // This file stays in the directory and competes with DOOR.SYS in the second half, which needs a
  // file system that tells case apart.
  dir.Write("door.sys", DoorSys("COM1:", "2400", "Lower Case", "5", "GR"));
  ASSERT_EQ(Read(kDropDoorSys), -1);
  EXPECT_EQ(door.userName, "Lower Case");

  // The exact name comes first when both are there.
  dir.Write("DOOR.SYS", DoorSys("COM1:", "2400", "Upper Case", "5", "GR"));
  ASSERT_EQ(Read(kDropDoorSys), -1);
  EXPECT_EQ(door.userName, "Upper Case");

  dir.Write("Dorinfo1.Def", Dorinfo("COM1", "2400 BAUD"));
  ASSERT_EQ(Read(kDropDorinfo), -1);
  EXPECT_EQ(door.userName, "john smith");
}

TEST_F(DropFileTest, MissingFilesAreFatalWhileStillLocal) {
  // It bears the very name looked for, so finding the name is not enough to count as a drop file.
  std::filesystem::create_directory(dir.Path("DOOR.SYS"));  // a directory is no file
  struct Case {
    int kind;
    int node;
    const char* message;
  } cases[] = {
      {kDropDoorSys, 1, "HEY! DOOR.SYS Can't be opened for input!"},
      {kDropDorinfo, 1, "HEY! DORINFO1.DEF Can't be opened for input!"},
      {kDropDorinfo, 7, "HEY! DORINFO7.DEF Can't be opened for input!"},
      {kDropDoor32, 1, "HEY! DOOR32.SYS Can't be opened for input!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    StartValues();
    door.nodeNumber = static_cast<std::uint8_t>(c.node);
    console.messages.clear();
    EXPECT_EQ(Read(c.kind), 1);
    EXPECT_EQ(console.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(door.localMode);
  }
}

TEST_F(DropFileTest, BinaryAndHugeFilesDoNotHurt) {
  std::string junk;
  // 37 is odd, so i * 37 runs through all 256 byte values every 256 steps: line ends, NUL and
  // bytes above 127 are in the junk.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 37) & 0xff));
  std::string huge(100 * 1024, 'A');
  // The other inputs are two lines of 102400 letters each and 300 NULs. Whatever the bytes, the
  // read must return, with the name within 255 bytes and the node at least 1.
  for (const std::string& bytes : {junk, huge + "\r\n" + huge + "\r\n", std::string(300, '\0')}) {
    for (int kind : {kDropDoorSys, kDropDorinfo, kDropDoor32}) {
      StartValues();
      dir.Write("DOOR.SYS", bytes);
      dir.Write("DORINFO1.DEF", bytes);
      dir.Write("DOOR32.SYS", bytes);
      EXPECT_EQ(Read(kind), -1);
      EXPECT_LE(door.userName.size(), 255u);
      EXPECT_GE(door.nodeNumber, 1);
    }
  }
}

TEST_F(DropFileTest, StdioSwitchMakesTheCallRemote) {
  // COM0 and a rate of 0 would each mean a local call; the switch overrides both.
  door.stdioLine = true;
  dir.Write("DOOR.SYS", DoorSys("COM0:", "0", "Tel Net", "30", "GR"));
  ASSERT_EQ(Read(kDropDoorSys), -1);
  EXPECT_FALSE(door.localMode);

  StartValues();
  dir.Write("DORINFO1.DEF", Dorinfo("COM1", "0 BAUD"));
  ASSERT_EQ(Read(kDropDorinfo), -1);
  EXPECT_FALSE(door.localMode);

  // A local type (or /L) still runs locally.
  StartValues();
  ASSERT_EQ(Read(kDropLocal), -1);
  EXPECT_TRUE(door.localMode);
}

class Door32Test : public DropFileTest {
 protected:
  void SetUp() override {
    DropFileTest::SetUp();
    // Handles are later checked against the descriptors open at this moment, so this must run
    // before a test opens files of its own.
    RecordInheritedDescriptors();  // 0, 1 and 2 at least
  }
  static std::string Door32(const std::string& comm, const std::string& handle,
                            const std::string& real, const std::string& alias,
                            const std::string& emulation, const std::string& node = "3") {
    return CrLf(
        {comm, handle, "38400", "Some BBS 1.0", "17", real, alias, "80", "5000", emulation, node});
  }
};

TEST_F(Door32Test, Mapping) {
  // Types 0, 1 and 2 are kept; 7 and an empty line become 2. An unusable handle becomes -1, yet
  // the call stays remote. A blank alias gives way to the real name. Emulation 1, 2 and 4 mean
  // ANSI, 3 means RIP, and 0, 5 and x give ASCII. Remote calls get port 0, the local one -1.
  struct Case {
    std::string comm, handle, real, alias, emulation;
    bool local;
    int commType;
    int commHandle;
    int commPort;
    const char* name;
    const char* first;
    const char* last;
    int mode;
  } cases[] = {
      {"2", "1", "Real Person", "Cool Dude", "1", false, 2, 1, 0, "Cool Dude", "COOL", "DUDE",
       kGraphicsAnsi},
      {"1", "0", "Real Person", "", "0", false, 1, 0, 0, "Real Person", "REAL", "PERSON",
       kGraphicsAscii},
      {"0", "0", "Real Person", "  ", "3", true, 0, 0, -1, "Real Person", "REAL", "PERSON",
       kGraphicsRip},
      {" 7 ", "x", "R", "H", "2", false, 2, -1, 0, "H", "H", "", kGraphicsAnsi},
      {"", "-1", "R", "H", "4", false, 2, -1, 0, "H", "H", "", kGraphicsAnsi},
      {"2", "4000", "R", "H", "5", false, 2, -1, 0, "H", "H", "", kGraphicsAscii},
      {"2", "2", "R", "H", "x", false, 2, 2, 0, "H", "H", "", kGraphicsAscii},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm + "/" + c.handle + "/" + c.emulation);
    StartValues();
    dir.Write("DOOR32.SYS", Door32(c.comm, c.handle, c.real, c.alias, c.emulation));
    ASSERT_EQ(Read(kDropDoor32), -1);
    EXPECT_EQ(door.localMode, c.local);
    EXPECT_EQ(door.commType, c.commType);
    EXPECT_EQ(door.commHandle, c.commHandle);
    EXPECT_EQ(door.commPort, c.commPort);
    EXPECT_EQ(door.userName, c.name);
    EXPECT_EQ(door.userFirstName, c.first);
    EXPECT_EQ(door.userLastName, c.last);
    EXPECT_EQ(door.graphicsMode, c.mode);
    EXPECT_EQ(door.baudRate, 38400);
    EXPECT_EQ(door.securityLevel, 80);
    EXPECT_EQ(door.timeLimitMinutes, 999);
    EXPECT_EQ(door.nodeNumber, 3);
  }
}

TEST_F(Door32Test, DescriptorsOpenedLaterAreRefused) {
  // Opened after SetUp recorded the descriptors, so its number is valid but not inherited. The
  // handle is refused with -1 and the call does not turn local.
  int own = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  dir.Write("door32.sys", Door32("2", std::to_string(own), "R", "H", "1"));
  ASSERT_EQ(Read(kDropDoor32), -1);
  EXPECT_EQ(door.commHandle, -1);
  EXPECT_FALSE(door.localMode);
  ::close(own);
}

TEST_F(Door32Test, NodeSwitchWinsOverTheNodeLine) {
  dir.Write("DOOR32.SYS", Door32("2", "1", "R", "H", "1", "9"));
  SetArgs({"/N4"});
  ParseCommandLine();
  ASSERT_EQ(door.nodeNumber, 4);
  door.dropFilePath = dir.dir() + "/";
  ASSERT_EQ(Read(kDropDoor32), -1);
  EXPECT_EQ(door.nodeNumber, 4);

  // An empty command line forgets /N4, and the file's node line counts again.
  SetArgs({});
  ParseCommandLine();
  door.dropFilePath = dir.dir() + "/";
  ASSERT_EQ(Read(kDropDoor32), -1);
  EXPECT_EQ(door.nodeNumber, 9);
}

TEST_F(Door32Test, ShortFileWithStdio) {
  door.stdioLine = true;
  // Type 0 would mean local, but the switch wins. The missing node line leaves node 1.
  dir.Write("DOOR32.SYS", "0\n");
  ASSERT_EQ(Read(kDropDoor32), -1);
  EXPECT_FALSE(door.localMode);  // /S: a caller on standard input and output
  EXPECT_EQ(door.timeLimitMinutes, 0);
  EXPECT_EQ(door.graphicsMode, kGraphicsAscii);
  EXPECT_EQ(door.nodeNumber, 1);
}

}  // namespace
