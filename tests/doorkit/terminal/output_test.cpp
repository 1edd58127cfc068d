/*
 * Checks the door's text output on both of its ways out: the exact bytes sent to the caller and
 * the cells, attributes and cursor of the local screen. OutputTest starts with a caller attached
 * and colour 7 on 0, writes through the Door functions, then compares line->sent with the screen
 * model. LocalPutTest feeds the console's interpreter and attaches a caller only in the tests that
 * look at what the line receives.
 */
#include "doorkit/terminal/output.h"

#include <gtest/gtest.h>

#include <string>

#include "support/door_harness.h"

namespace {

const std::string E = "\x1b";

class OutputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AttachCaller(true);
    // Leaves row 25 outside the window; a test below goes to that row and expects the local cursor
    // to stay put.
    ConSetWindow(1, 1, 80, 24);
    door.curFore = 7;
    door.curBack = 0;
  }
};

// LocalPut: the door's text through the console's interpreter, as a test
// of the door with ANSI on sees it.
class LocalPutTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConSetWindow(1, 1, 80, 24);
  }
  int Col() const { return ConCursorColumn(); }
};

const std::string CSI = "\x1b[";

std::string Blank(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

}  // namespace

TEST_F(OutputTest, PipeCodesToCallerBytesAndColours) {
  // Codes below 16 set the foreground and 16 to 23 the background: in the first case 18 gives 18 -
  // 16 = 2, sent as 42, and 12 is 8 + 4, sent as bright 31. A number out of range, such as 24 or
  // -1, is swallowed without effect, while text that is no number, such as "1x", is shown. After
  // background 1, foreground 3 repeats the 44 because its leading 0 resets the background; bright
  // 11 sends no 0 and needs no repeat.
  struct Case {
    const char* text;
    std::string sent;
    std::uint8_t fore, back;
  } cases[] = {
      {"|18|12 Yes |16 |01no", E + "[42m" + E + "[1;31m Yes " + E + "[40m " + E + "[0;34mno", 1, 0},
      {"|00a", "a", 7, 0},
      {"|24a", "a", 7, 0},
      {"|-1a", "a", 7, 0},
      {"|$F!", E + "[1;37m!", 15, 0},
      {"x|5", "x" + E + "[0;35m", 5, 0},
      {"|", "|", 7, 0},
      {"a|", "a|", 7, 0},
      {"|cr", "|cr", 7, 0},
      {"a|CRb", "a\r\nb", 7, 0},
      {"|1x", "|1x", 7, 0},
      {"|1 ", "|1 ", 7, 0},
      {"|ab", "|ab", 7, 0},
      {"| 3z", E + "[0;36mz", 3, 0},
      {"|17|03", E + "[44m" + E + "[0;36;44m", 3, 1},
      {"|17|11", E + "[44m" + E + "[1;36m", 11, 1},
      {"|23", E + "[47m", 7, 7},
  };
  for (const Case& c : cases) {
    line->sent.clear();
    // Each expectation counts from 7 on 0; a background left by the case before would add its code
    // to a dark foreground's sequence.
    door.curFore = 7;
    door.curBack = 0;
    DoorWrite(c.text);
    EXPECT_EQ(line->sent, c.sent) << c.text;
    EXPECT_EQ(door.curFore, c.fore) << c.text;
    EXPECT_EQ(door.curBack, c.back) << c.text;
  }
}

TEST_F(OutputTest, LocalScreenFollowsTheCodes) {
  DoorWrite("|14A|17B|CRC");
  EXPECT_EQ(TheScreen().at(1, 1).ch, 'A');
  EXPECT_EQ(AttrAt(1, 1), 0x0E);
  EXPECT_EQ(AttrAt(2, 1), 0x1E);
  EXPECT_EQ(TheScreen().at(1, 2).ch, 'C');
}

TEST_F(OutputTest, SequencesOfTheOtherOperations) {
  DoorGotoXY(20, 23);
  DoorClearScreen();
  DoorPutLine("hi");
  // The sequence puts the row before the column, the reverse of DoorGotoXY's arguments.
  EXPECT_EQ(line->sent, E + "[23;20H" + E + "[2J" + E + "[H" + "hi\r\n");
  EXPECT_EQ(ConCursorRow(), 2);
  EXPECT_EQ(ConCursorColumn(), 1);
}

TEST_F(OutputTest, GotoRow25MovesOnlyTheCaller) {
  ConMoveCursor(5, 5);
  DoorGotoXY(1, 25);
  EXPECT_EQ(line->sent, E + "[25;1H");
  EXPECT_EQ(ConCursorColumn(), 5);
  EXPECT_EQ(ConCursorRow(), 5);
}

TEST_F(OutputTest, AnsiOffChangesNoColourNorCursor) {
  door.ansiOn = false;
  ConMoveCursor(3, 3);
  std::uint8_t attr = ConAttr();
  DoorGotoXY(10, 10);
  DoorSetFore(12);
  DoorSetBack(3);
  DoorWrite("|12x");
  EXPECT_EQ(door.curFore, 7);
  EXPECT_EQ(door.curBack, 0);
  EXPECT_EQ(ConAttr(), attr);
  EXPECT_EQ(line->sent, "x");
  line->sent.clear();
  DoorClearScreen();
  // Without ANSI a clear is just a new line, so the local cursor goes from row 3 to row 4.
  EXPECT_EQ(line->sent, "\r\n");
  EXPECT_EQ(ConCursorRow(), 4);
  EXPECT_EQ(ConCursorColumn(), 1);
}

TEST_F(OutputTest, LocalModeSendsNothing) {
  door.localMode = true;
  DoorWriteLn("|12hello|CR");
  DoorGotoXY(1, 1);
  DoorClearScreen();
  DoorSetColors(3, 4);
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(door.curFore, 3);  // the local screen still follows
}

TEST_F(OutputTest, Utf8CallerGetsTheUpperHalfAsItsGlyphs) {
  door.utf8Caller = true;
  DoorClearScreen();
  DoorWrite("|15\xB3 \xC9\xCD\xBB Caf\x82|CR\xB0\xFF");
  DoorPutLine("\x01\x7f");
  EXPECT_EQ(line->sent, E + "[2J" + E + "[H" + E + "[1;37m│ ╔═╗ Café\r\n░\u00A0\x01\x7f\r\n");
  // The local screen keeps the code page 437 bytes.
  EXPECT_EQ(Row(1).substr(0, 10), "\xB3 \xC9\xCD\xBB Caf\x82");
  // A long text is sent whole.
  line->sent.clear();
  // Each block takes three bytes in UTF-8, so 255 characters become 765 bytes, more than one
  // ShortStr could hold.
  DoorPut(std::string(255, '\xDB'));
  std::string blocks;
  for (int i = 0; i < 255; ++i) blocks += "█";
  EXPECT_EQ(line->sent, blocks);
}

TEST_F(OutputTest, OutputWaitsWhileTheLineHasNotSentIt) {
  line->bytesPerSecond = 240;
  EXPECT_FALSE(DoorOutputWaiting());
  DoorWrite("twenty-four bytes of it.");
  EXPECT_TRUE(DoorOutputWaiting());
  clock.Advance(99);
  EXPECT_TRUE(DoorOutputWaiting());
  clock.Advance(1);  // 24 bytes at 240 a second have left after 100 ms
  EXPECT_FALSE(DoorOutputWaiting());
  // These four bytes are still unsent when local mode goes on, so the answer below comes from the
  // mode and not from an empty line.
  DoorWrite("more");
  door.localMode = true;  // no caller's line: nothing ever waits
  EXPECT_FALSE(DoorOutputWaiting());
}

TEST_F(OutputTest, EachPieceIsOneShortStr) {
  // 256 characters, one more than a ShortStr holds: the "c" is dropped.
  std::string text = std::string(254, 'a') + "bc";
  DoorWrite(text);
  EXPECT_EQ(line->sent, std::string(254, 'a') + "b");
}

TEST_F(LocalPutTest, SgrTouchesNeitherDoorColour) {
  door.curFore = 3;
  door.curBack = 1;
  LocalPut(CSI + "1;32;45m");
  EXPECT_EQ(door.curFore, 3);
  EXPECT_EQ(door.curBack, 1);
  EXPECT_EQ(ConAttr(), 0x5A);  // the interpreter's own: light green on magenta
}

TEST_F(LocalPutTest, CursorPositionReportOnlyToACaller) {
  FakeLine& caller = AttachCaller();
  LocalPut(CSI + "12;40H" + CSI + "6n");
  EXPECT_EQ(caller.sent, E + "[12;40R");
  EXPECT_EQ(Col(), 40);
  EXPECT_EQ(Row(12), Blank(80));

  caller.sent.clear();
  door.localMode = true;
  LocalPut(CSI + "6n");
  EXPECT_EQ(caller.sent, "");
}

TEST_F(LocalPutTest, DoorPutSendsTheTextAndTheReportOnly) {
  FakeLine& caller = AttachCaller();
  const std::string text = CSI + "3;7H" + CSI + "6n" + "hi";
  DoorPut(text);
  // The report gives the position when the query was met, before "hi" moved the cursor on, yet it
  // goes out after the whole text.
  EXPECT_EQ(caller.sent, text + E + "[3;7R");
  EXPECT_EQ(Row(3).substr(6, 2), "hi");
}

// Bytes meant for the sysop's own terminal (title, queries) only go through
// the interpreter: the model is all that changes, and the caller hears nothing.
TEST_F(LocalPutTest, SequencesAimedAtTheSysopsTerminalChangeOnlyTheModel) {
  struct Case {
    const char* name;
    std::string seq;
  } cases[] = {
      {"set title", E + "]0;evil title\x07"},
      {"device attributes query", CSI + "c"},
      {"8-bit CSI byte", std::string(1, '\x9b') + "c"},
      {"query then string terminator", E + "P$q\x1b\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    FakeLine& caller = AttachCaller();
    LocalPut(c.seq);
    ConPresent();
    EXPECT_EQ(caller.sent, "");
    // The title sequence ends in byte 7, which closes it and must not ring.
    EXPECT_EQ(console.bellsSounded, 0);
  }
}
