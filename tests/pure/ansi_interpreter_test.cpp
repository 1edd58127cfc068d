#include "pure/ansi_interpreter.h"

#include <gtest/gtest.h>

#include <string>

#include "pure/screen_model.h"

namespace {

const std::string E = "\x1b";
const std::string CSI = "\x1b[";

class AnsiInterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelReset(m);
    // As the running door has it: rows 1 to 24, row 25 for the status line.
    ModelSetWindow(m, 1, 1, 80, 24);
    ansi.Reset();
  }

  void Put(const std::string& text) { ansi.Put(text); }

  // Fills rows 1-24 with a letter per row and row 25 with a status text.
  void FillScreen() {
    for (int r = 1; r <= 24; ++r)
      ModelPutAt(m, 1, r, std::string(80, static_cast<char>('a' + r - 1)), 0x1E);
    ModelPutAt(m, 1, 25, std::string(80, 'S'), 0x5E);
  }

  std::string Row(int row) const {
    std::string s;
    for (int c = 1; c <= ScreenModel::kCols; ++c) s += static_cast<char>(m.at(c, row).ch);
    return s;
  }
  std::uint8_t AttrAt(int col, int row) const { return m.at(col, row).attr; }
  int Col() const { return ModelCursorColumn(m); }
  int RowNo() const { return ModelCursorRow(m); }

  ScreenModel m;
  AnsiInterpreter ansi{m};
};

std::string Blank(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

}  // namespace

TEST_F(AnsiInterpreterTest, BytesToModel) {
  struct Case {
    const char* name;
    std::string input;
    int col, row;
    int attr;          // -1: not checked
    int textRow;       // 0: no text check
    std::string text;  // expected from column 1 of textRow
  } cases[] = {
      {"bold yellow", CSI + "0m" + CSI + "1;33m", 1, 1, 0x0E, 0, ""},
      {"SGR 2 keeps the stored bright bit", CSI + "0m" + CSI + "1;33m" + CSI + "2m", 1, 1, 0x0E, 0,
       ""},
      {"a colour after SGR 2 is dim", CSI + "0m" + CSI + "1;33m" + CSI + "2m" + CSI + "32m", 1, 1,
       0x02, 0, ""},
      {"reverse of light grey", CSI + "0m" + CSI + "7m", 1, 1, 0x70, 0, ""},
      {"reverse leaves a bright foreground", CSI + "0m" + CSI + "1;7m", 1, 1, 0x7F, 0, ""},
      {"underline shows blue", CSI + "4m", 1, 1, 0x01, 0, ""},
      {"empty SGR resets", CSI + "1;31;44m" + CSI + "m", 1, 1, 0x07, 0, ""},
      {"empty first field resets, then bold", CSI + "31m" + CSI + ";1m", 1, 1, 0x0F, 0, ""},
      {"every parameter counts, not only four", CSI + "0;1;44;31;42m", 1, 1, 0x2C, 0, ""},
      {"unknown SGR values change nothing", CSI + "31m" + CSI + "5;38;99m", 1, 1, 0x04, 0, ""},
      {"row only", CSI + "10H", 1, 10, -1, 0, ""},
      {"home", CSI + "5;5H" + CSI + "H", 1, 1, -1, 0, ""},
      {"off-screen target does not move", CSI + "5;5H" + CSI + "30;90H", 5, 5, -1, 0, ""},
      {"column 81 does not move", CSI + "5;5H" + CSI + "6;81H", 5, 5, -1, 0, ""},
      {"row 25 is outside the window", CSI + "5;5H" + CSI + "25;1H", 5, 5, -1, 0, ""},
      {"zeros become 1", CSI + "5;5H" + CSI + "0;0f", 1, 1, -1, 0, ""},
      {"f is H", CSI + "3;4f", 4, 3, -1, 0, ""},
      {"column is all after the first semicolon", CSI + "2;3;4H", 1, 2, -1, 0, ""},
      {"up past the top is rejected", CSI + "3;1H" + CSI + "5A", 1, 3, -1, 0, ""},
      {"up within the window", CSI + "3;1H" + CSI + "2A", 1, 1, -1, 0, ""},
      {"down, right, left", CSI + "3;10H" + CSI + "B" + CSI + "4C" + CSI + "0D", 13, 4, -1, 0, ""},
      {"left past column 1 is rejected", CSI + "1;3H" + CSI + "3D", 3, 1, -1, 0, ""},
      {"ESC A then text", CSI + "5;5H" + E + "AHi", 7, 4, -1, 4, Blank(4) + "Hi"},
      {"unknown escape byte dropped, escape still pending", CSI + "5;5H" + E + "xA", 5, 4, -1, 0,
       ""},
      {"ESC D is not a command either", CSI + "5;5H" + E + "DB", 5, 6, -1, 0, ""},
      {"ESC C and ESC H", CSI + "5;5H" + E + "C" + E + "H", 1, 1, -1, 0, ""},
      {"ESC 8 before any save: black on black, cursor stays", CSI + "5;5H" + E + "8", 5, 5, 0x00, 0,
       ""},
      {"ESC 7 and 8 keep place and attribute",
       CSI + "3;4H" + CSI + "31m" + E + "7" + CSI + "9;9H" + CSI + "32m" + E + "8", 4, 3, 0x04, 0,
       ""},
      {"CSI s and u keep the place only",
       CSI + "3;4H" + CSI + "s" + CSI + "31m" + CSI + "9;9H" + CSI + "u", 4, 3, 0x04, 0, ""},
      {"private mode bytes collected until H", CSI + "5;5H" + CSI + "?7hHello", 5, 1, -1, 1,
       "ello"},
      {"tab from column 1", "\tX", 9, 1, -1, 1, Blank(7) + "X"},
      {"tab from column 8", CSI + "1;8H\tX", 17, 1, -1, 1, Blank(15) + "X"},
      {"tab at column 80 runs on to column 8 below", CSI + "1;80H\tX", 9, 2, -1, 2, Blank(7) + "X"},
      {"form feed clears the window", "abc\r\ndef\f", 1, 1, -1, 1, Blank(80)},
      {"CSI K clears to the end of the row", "abcdef" + CSI + "1;3H" + CSI + "7K", 3, 1, -1, 1,
       "ab" + Blank(78)},
      {"ESC K too", "abcdef" + CSI + "1;5H" + E + "K", 5, 1, -1, 1, "abcd" + Blank(76)},
      {"unknown J value does nothing", "abc" + CSI + "3J", 4, 1, -1, 1, "abc"},
      {"console control bytes", "ab\bc\r\nd", 2, 2, -1, 1, "ac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Put(c.input);
    EXPECT_EQ(Col(), c.col);
    EXPECT_EQ(RowNo(), c.row);
    if (c.attr >= 0) {
      EXPECT_EQ(m.attr, c.attr);
    }
    if (c.textRow > 0) {
      EXPECT_EQ(Row(c.textRow).substr(0, c.text.size()), c.text);
    }
    // Each ends complete: the next byte is text, shown where the cursor is.
    const int col = Col();
    const int row = RowNo();
    Put("Z");
    EXPECT_EQ(m.at(col, row).ch, 'Z');
  }
}

TEST_F(AnsiInterpreterTest, ASequenceSplitAcrossTextsActsAsWhole) {
  const std::string text = "x" + CSI + "1;31mred" + E + "7" + CSI + "12;40H" + E + "xA" + CSI +
                           "?7h" + CSI + "0;44m" + "\tend" + E + "8" + "!";
  Put(text);
  ScreenModel whole = m;

  SetUp();
  for (char c : text) Put(std::string(1, c));
  EXPECT_EQ(m.cells, whole.cells);
  EXPECT_EQ(m.cursorX, whole.cursorX);
  EXPECT_EQ(m.cursorY, whole.cursorY);
  EXPECT_EQ(m.attr, whole.attr);

  // Pending between the pieces: nothing of a sequence shows, nothing moves.
  SetUp();
  const ScreenModel blank = m;
  Put(E);
  Put("[");
  Put("1;3");
  EXPECT_EQ(m.cells, blank.cells);
  EXPECT_EQ(m.cursorX, blank.cursorX);
  EXPECT_EQ(m.attr, blank.attr);
  Put("1m");
  EXPECT_EQ(m.attr, 0x0C);
  Put("a");
  EXPECT_EQ(m.at(1, 1).ch, 'a');
}

// Its colours are its own: an SGR that names only bold brightens the colour
// the interpreter last set, and a reset brings them back to its start.
TEST_F(AnsiInterpreterTest, ItsOwnColoursAndTheirReset) {
  Put(CSI + "1;32;45m");
  EXPECT_EQ(m.attr, 0x5A);
  Put(CSI + "2m" + CSI + "1m");
  EXPECT_EQ(m.attr, 0x5A);
  ansi.Reset();
  Put(CSI + "1m");
  EXPECT_EQ(m.attr, 0x0F);  // white on black, its start
}

// A reset also ends a sequence left open and forgets the saved cursor.
TEST_F(AnsiInterpreterTest, ResetEndsWhatWasPending) {
  Put(CSI + "3;4H" + E + "7" + CSI + "12");
  ansi.Reset();
  Put("ok");
  EXPECT_EQ(m.at(4, 3).ch, 'o');
  Put(E + "8");
  EXPECT_EQ(Col(), 6);  // nothing saved: the move to 0,0 is refused
  EXPECT_EQ(RowNo(), 3);
}

TEST_F(AnsiInterpreterTest, TheCursorReportIsItsOneAnswer) {
  Put(CSI + "12;40H" + CSI + "6n" + "x" + CSI + "n");
  EXPECT_EQ(ansi.TakeReplies(), E + "[12;40R" + E + "[12;41R");
  EXPECT_EQ(ansi.TakeReplies(), "");
  EXPECT_EQ(Col(), 41);
  EXPECT_EQ(Row(12).substr(39, 1), "x");
}

TEST_F(AnsiInterpreterTest, OverlongParametersKeepTheirFirst255Bytes) {
  // 253 zeros and "31" fill the text; the rest, final letter included, has no room.
  Put(CSI + std::string(253, '0') + "31" + std::string(50, '9') + "m" + "ok");
  EXPECT_EQ(m.attr & 0x0F, 4);
  EXPECT_EQ(Row(1).substr(0, 2), "ok");
}

TEST_F(AnsiInterpreterTest, EraseBelowAndAboveKeepTheStatusRow) {
  struct Case {
    const char* name;
    std::string seq;
    int firstBlank, lastBlank;  // screen rows cleared
  } cases[] = {
      {"J 0", CSI + "J", 11, 24},
      {"J 0 explicit", CSI + "0J", 11, 24},
      {"J 1", CSI + "1J", 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool fullWindow : {false, true}) {
      SetUp();
      // Before the door's start the window still covers row 25.
      if (fullWindow) ModelSetWindow(m, 1, 1, 80, 25);
      FillScreen();
      Put(CSI + "44m" + CSI + "10;5H" + c.seq);
      for (int r = 1; r <= 24; ++r) {
        bool blank = r >= c.firstBlank && r <= c.lastBlank;
        EXPECT_EQ(Row(r), blank ? Blank(80) : std::string(80, static_cast<char>('a' + r - 1)))
            << "row " << r;
        if (blank) {
          EXPECT_EQ(AttrAt(1, r) & 0x70, 0) << "row " << r;
        }
      }
      EXPECT_EQ(Row(25), std::string(80, 'S'));
      EXPECT_EQ(AttrAt(1, 25), 0x5E);
      EXPECT_EQ(Col(), 5);
      EXPECT_EQ(RowNo(), 10);
      EXPECT_EQ(m.attr & 0x70, 0);  // background 0 stays in force
      EXPECT_EQ(m.winTop, 1);
      EXPECT_EQ(m.winBottom, 24);
      // The erase saved the cursor where it stood, as CSI s would have.
      Put(CSI + "1;1H" + CSI + "u");
      EXPECT_EQ(Col(), 5);
      EXPECT_EQ(RowNo(), 10);
    }
  }
}

TEST_F(AnsiInterpreterTest, EraseBelowOnTheLastRowClearsNothing) {
  FillScreen();
  Put(CSI + "24;1H" + CSI + "J");
  EXPECT_EQ(Row(24), std::string(80, 'x'));
  EXPECT_EQ(Row(25), std::string(80, 'S'));
  EXPECT_EQ(RowNo(), 24);
}

TEST_F(AnsiInterpreterTest, EraseAllClearsTheWindowInTheCurrentColours) {
  FillScreen();
  Put(CSI + "0;44m" + CSI + "10;5H" + CSI + "2J");
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(Row(r), Blank(80));
  EXPECT_EQ(AttrAt(40, 12), 0x17);
  EXPECT_EQ(Row(25), std::string(80, 'S'));
  EXPECT_EQ(Col(), 1);
  EXPECT_EQ(RowNo(), 1);
}

TEST_F(AnsiInterpreterTest, ScrollRegionKeepsTheTextWindowAndTheStatusRow) {
  for (bool fullWindow : {false, true}) {
    SetUp();
    if (fullWindow) ModelSetWindow(m, 1, 1, 80, 25);
    FillScreen();
    Put(CSI + "10;5H" + CSI + "5;10r");
    EXPECT_EQ(m.winTop, 1);
    EXPECT_EQ(m.winBottom, 24);
    EXPECT_EQ(Col(), 1);
    EXPECT_EQ(RowNo(), 1);
    // Text run past the bottom scrolls rows 1-24 only.
    for (int i = 0; i < 30; ++i) Put("line\r\n");
    EXPECT_EQ(Row(25), std::string(80, 'S'));
    EXPECT_EQ(Row(23).substr(0, 5), "line ");
  }
}

// Bytes meant for a terminal of its own (title, queries) change the model
// only as a code page 437 text would, and are answered never.
TEST_F(AnsiInterpreterTest, SequencesAimedAtATerminalChangeOnlyTheModel) {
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
    ScreenModel before = m;
    Put(c.seq);
    EXPECT_EQ(ansi.TakeReplies(), "");
    EXPECT_EQ(m.bells, 0);
    if (c.seq[0] == '\x1b') {
      // Swallowed whole: no cell, cursor or colour changed.
      EXPECT_EQ(m.cells, before.cells);
      EXPECT_EQ(m.cursorX, before.cursorX);
      EXPECT_EQ(m.attr, before.attr);
    } else {
      // A high byte is a code page 437 glyph in a cell, nothing more.
      EXPECT_EQ(m.at(1, 1).ch, 0x9B);
      EXPECT_EQ(m.at(2, 1).ch, 'c');
    }
  }
}
