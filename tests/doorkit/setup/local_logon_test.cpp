/*
 * Runs the local logon by calling ReadDropFile directly, with the sysop's name and the drop file
 * kind set by hand instead of read from a configuration. Typed keys and arguments go in; the
 * caller's names, node and limits come out in door. RunToEnd gives -1 when the logon returns
 * normally.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/setup/drop_files.h"
#include "doorkit/setup/setup_fixture.h"

namespace {

class LocalLogonTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    StartValues();
    door.sysopFirstName = "Sam";
    door.sysopLastName = "Sysop";
    door.dropFileKind = kDropLocal;
  }
  // Row 25 is left out, and the line ends keep a search from matching across two rows.
  std::string Screen() const {
    std::string s;
    for (int r = 1; r <= 24; ++r) s += Row(r) + "\n";
    return s;
  }
};

TEST_F(LocalLogonTest, EnterAloneMakesTheSysopTheCaller) {
  console.Type("\r");
  ASSERT_EQ(RunToEnd(ReadDropFile), -1);
  EXPECT_EQ(door.userName, "Sam Sysop");
  EXPECT_EQ(door.userFirstName, "SAM");
  EXPECT_EQ(door.userLastName, "SYSOP");
  EXPECT_TRUE(door.localMode);
  EXPECT_TRUE(door.ansiOn);
  EXPECT_EQ(door.graphicsMode, kGraphicsAnsi);
  EXPECT_EQ(door.timeLimitMinutes, 120);
  EXPECT_EQ(door.securityLevel, 255);
  EXPECT_EQ(door.commPort, -1);
  EXPECT_EQ(door.baudRate, 0);
  std::string screen = Screen();
  EXPECT_NE(screen.find("Running door locally...."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Enter your name [hit enter for Sam Sysop]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("> "), std::string::npos) << screen;
}

TEST_F(LocalLogonTest, TypedNames) {
  // Outer blanks go and inner ones stay: the first word becomes the first name and the rest the
  // last name, both in capitals, while userName keeps the case as typed. In the last case the
  // backspace removes the first o, so b and ob make bob.
  struct Case {
    const char* keys;
    const char* sysopLast;
    const char* name;
    const char* first;
    const char* last;
  } cases[] = {
      {"  john smith  \r", "Sysop", "john smith", "JOHN", "SMITH"},
      {"mary ann  lee\r", "Sysop", "mary ann  lee", "MARY", "ANN  LEE"},
      {"solo\r", "Sysop", "solo", "SOLO", ""},
      {"   \r", "", "Sam", "SAM", ""},  // blank is Enter alone; a sysop of one name
      {"bo\bob\r", "Sysop", "bob", "BOB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartValues();
    door.sysopLastName = c.sysopLast;
    console.Type(c.keys);
    ASSERT_EQ(RunToEnd(ReadDropFile), -1);
    EXPECT_EQ(door.userName, c.name);
    EXPECT_EQ(door.userFirstName, c.first);
    EXPECT_EQ(door.userLastName, c.last);
  }
  EXPECT_NE(Screen().find("Enter your name [hit enter for Sam]"), std::string::npos) << Screen();
}

TEST_F(LocalLogonTest, FirstArgumentNamesTheNode) {
  // The number is cut to a byte after negatives are turned away: 300 - 256 = 44, while 256 becomes
  // 0 and so node 1. A switch in first place also gives 1, whatever follows it.
  struct Case {
    std::vector<std::string> args;
    int node;
  } cases[] = {
      {{"7"}, 7}, {{"0"}, 1}, {{"-3"}, 1}, {{"/L", "7"}, 1}, {{"300"}, 44}, {{"256"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    StartValues();
    SetArgs(c.args);
    console.Type("\r");
    ASSERT_EQ(RunToEnd(ReadDropFile), -1);
    EXPECT_EQ(door.nodeNumber, c.node);
  }
}

}  // namespace
