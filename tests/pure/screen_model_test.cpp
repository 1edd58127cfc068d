/*
 * Exercises a model of a text screen: cells with a character and an attribute, a cursor, a current
 * attribute and a window. The Model functions change a ScreenModel passed to them, and the tests
 * read its cells and fields afterwards. Cells, cursorX and cursorY count from 1 on the whole
 * screen, whereas ModelMoveCursor and ModelCursorColumn count from the window's corner. Writing,
 * scrolling and clearing stay within the window, but ModelPutAt addresses the screen directly.
 */
#include "pure/screen_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Columns are screen columns and both ends are included, so from 10 to 12 reads three cells.
std::string RowText(const ScreenModel& m, int row, int from = 1, int to = ScreenModel::kCols) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(m.at(c, row).ch);
  return s;
}

ScreenModel Fresh() {
  ScreenModel m;
  ModelReset(m);
  return m;
}

}  // namespace

TEST(ScreenModel, WritesAdvanceWrapAndScroll) {
  struct Case {
    const char* name;
    std::function<void(ScreenModel&)> act;
    int cursorX, cursorY;
    // The expected cursor is in screen coordinates, even where a case sets a window.
    std::function<void(const ScreenModel&)> check;
  } cases[] = {
      {"plain text advances", [](ScreenModel& m) { ModelWrite(m, "abc"); }, 4, 1,
       [](const ScreenModel& m) { EXPECT_EQ(RowText(m, 1, 1, 3), "abc"); }},
      {"CR to left column, LF one row down keeping the column",
       [](ScreenModel& m) { ModelWrite(m, "ab\ncd\rX"); }, 2, 2,
       [](const ScreenModel& m) {
         EXPECT_EQ(RowText(m, 1, 1, 2), "ab");
         EXPECT_EQ(RowText(m, 2, 1, 4), "X cd");
       }},
      {"backspace moves left without erasing, stops at the edge",
       [](ScreenModel& m) { ModelWrite(m, "ab\b\b\bZ"); }, 2, 1,
       [](const ScreenModel& m) { EXPECT_EQ(RowText(m, 1, 1, 2), "Zb"); }},
      {"bell rings, writes nothing", [](ScreenModel& m) { ModelWrite(m, "\a\a"); }, 1, 1,
       [](const ScreenModel& m) { EXPECT_EQ(m.bells, 2); }},
      {"80 bytes wrap at once to the next row",
       [](ScreenModel& m) { ModelWrite(m, std::string(80, 'w')); }, 1, 2,
       [](const ScreenModel& m) { EXPECT_EQ(RowText(m, 1), std::string(80, 'w')); }},
      {"writing past the bottom row scrolls the window",
       [](ScreenModel& m) {
         ModelSetWindow(m, 1, 1, 80, 3);
         // The third line end comes on the window's bottom row, so "one" scrolls away and "four"
         // goes on row 3.
         ModelWrite(m, "one\r\ntwo\r\nthree\r\nfour");
       },
       5, 3,
       [](const ScreenModel& m) {
         EXPECT_EQ(RowText(m, 1, 1, 5), "two  ");
         EXPECT_EQ(RowText(m, 2, 1, 5), "three");
         EXPECT_EQ(RowText(m, 3, 1, 5), "four ");
       }},
      {"scrolling inside a window leaves the rows outside alone",
       [](ScreenModel& m) {
         // A mark on the row below the window, which must survive the scroll.
         m.at(1, 25).ch = 'S';
         ModelSetWindow(m, 1, 1, 80, 24);
         ModelMoveCursor(m, 1, 24);
         // The text lands on row 24; its line end then scrolls the window, which moves it to row
         // 23.
         ModelWriteLn(m, "last");
       },
       1, 24,
       [](const ScreenModel& m) {
         EXPECT_EQ(RowText(m, 23, 1, 4), "last");
         EXPECT_EQ(m.at(1, 25).ch, 'S');
       }},
      {"a narrow window wraps at its own right edge",
       [](ScreenModel& m) {
         // Three columns wide, 10 to 12: "abc" fills row 5 and 'd' goes to column 10 of row 6,
         // leaving the cursor at 11.
         ModelSetWindow(m, 10, 5, 12, 6);
         ModelWrite(m, "abcd");
       },
       11, 6,
       [](const ScreenModel& m) {
         EXPECT_EQ(RowText(m, 5, 10, 12), "abc");
         EXPECT_EQ(m.at(10, 6).ch, 'd');
       }},
  };
  for (const Case& c : cases) {
    // A new model for each case, so no window or cursor carries over.
    ScreenModel m = Fresh();
    c.act(m);
    EXPECT_EQ(m.cursorX, c.cursorX) << c.name;
    EXPECT_EQ(m.cursorY, c.cursorY) << c.name;
    c.check(m);
  }
}

TEST(ScreenModel, WindowRulesAndRelativeCursor) {
  ScreenModel m = Fresh();
  ModelSetWindow(m, 0, 1, 80, 24);  // invalid: ignored
  EXPECT_EQ(m.winLeft, 1);
  EXPECT_EQ(m.winBottom, 25);
  ModelSetWindow(m, 5, 2, 4, 24);  // left beyond right: ignored
  EXPECT_EQ(m.winLeft, 1);
  ModelSetWindow(m, 1, 1, 80, 26);  // beyond the screen: ignored
  EXPECT_EQ(m.winBottom, 25);

  // An accepted window puts the cursor in its top left corner, screen cell 11, 3, which is column
  // 1 of the window.
  ModelSetWindow(m, 11, 3, 40, 10);
  EXPECT_EQ(m.cursorX, 11);
  EXPECT_EQ(m.cursorY, 3);
  EXPECT_EQ(ModelCursorColumn(m), 1);
  // The window is 30 columns by 8 rows, so this is its last cell. The moves below each miss it by
  // one and leave the cursor here.
  ModelMoveCursor(m, 30, 8);
  EXPECT_EQ(ModelCursorColumn(m), 30);
  EXPECT_EQ(ModelCursorRow(m), 8);
  ModelMoveCursor(m, 31, 1);  // outside: ignored
  ModelMoveCursor(m, 1, 9);
  ModelMoveCursor(m, 0, 1);
  EXPECT_EQ(ModelCursorColumn(m), 30);
  EXPECT_EQ(ModelCursorRow(m), 8);
}

TEST(ScreenModel, ClearsUseTheCurrentAttribute) {
  ScreenModel m = Fresh();
  ModelWrite(m, "hello world");
  // Background 1 in the high bits and foreground 14 in the low ones make the attribute 0x1E.
  ModelSetBack(m, 1);
  ModelSetFore(m, 14);
  ModelMoveCursor(m, 6, 1);
  // Clears from the cursor's own cell to the right edge: column 6 takes the new attribute, column
  // 5 keeps 0x07, and the cursor stays.
  ModelClearEol(m);
  EXPECT_EQ(RowText(m, 1, 1, 6), "hello ");
  EXPECT_EQ(m.at(6, 1).attr, 0x1E);
  EXPECT_EQ(m.at(80, 1).attr, 0x1E);
  EXPECT_EQ(m.at(5, 1).attr, 0x07);
  EXPECT_EQ(m.cursorX, 6);

  ModelSetWindow(m, 1, 1, 80, 24);
  m.at(3, 25).ch = 'k';
  // Besides blanking rows 1 to 24, this leaves the cursor in the window's first cell.
  ModelClearWindow(m);
  EXPECT_EQ(RowText(m, 1, 1, 5), "     ");
  EXPECT_EQ(m.at(1, 24).attr, 0x1E);
  EXPECT_EQ(m.at(3, 25).ch, 'k');  // outside the window
  EXPECT_EQ(m.cursorX, 1);
  EXPECT_EQ(m.cursorY, 1);
}

TEST(ScreenModel, ForegroundBackgroundAndBlinkBits) {
  struct Case {
    std::uint8_t start, fore;
    // -1 means the case tests the foreground; otherwise only the background is set and fore is not
    // passed on.
    int back;
    std::uint8_t expect;
  } cases[] = {
      {0x07, 12, -1, 0x0C},                       // colour into bits 0-3
      {0x87, 3, -1, 0x03},                        // blink cleared
      {0x17, 20, -1, 0x94},                       // above 15: low bits, blink on
      {0x07, 7, 5, 0x57},   {0x07, 7, 13, 0x57},  // background keeps its low three bits
      {0x8F, 15, 2, 0xAF},                        // background leaves blink and foreground
  };
  for (const Case& c : cases) {
    ScreenModel m = Fresh();
    m.attr = c.start;
    if (c.back >= 0) {
      ModelSetBack(m, static_cast<std::uint8_t>(c.back));
    } else {
      ModelSetFore(m, c.fore);
    }
    EXPECT_EQ(m.attr, c.expect) << int(c.start) << " " << int(c.fore) << " " << c.back;
  }
}

TEST(ScreenModel, PutAtWritesRawBytesBoundedAtColumn80) {
  ScreenModel m = Fresh();
  ModelWrite(m, "x");
  // Three cells are left from column 78, so "bcdef" is cut off rather than wrapped. A wrap or
  // scroll from the bottom row would also disturb the 'x' in the first cell.
  ModelPutAt(m, 78, 25, "a\r\nbcdef", 0x5E);
  EXPECT_EQ(m.at(78, 25).ch, 'a');
  EXPECT_EQ(m.at(79, 25).ch, '\r');  // control bytes are shown, not acted on
  EXPECT_EQ(m.at(80, 25).ch, '\n');
  EXPECT_EQ(m.at(80, 25).attr, 0x5E);
  EXPECT_EQ(m.at(1, 1).ch, 'x');
  EXPECT_EQ(m.cursorX, 2);  // no cursor movement
}
