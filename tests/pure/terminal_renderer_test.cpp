/*
 * Checks that the bytes RenderFrame produces paint the right picture on terminals of several
 * sizes. A test builds a ScreenModel, takes a Frame of it, renders that against the frame before
 * (or null for a first one) and plays the bytes into a Replayer, whose grid ExpectShows compares
 * with the frame. A Replayer keeps its grid, cursor and colours between plays, so frames must be
 * played in order, each rendered against the one the terminal already shows. Glyph counts and
 * exact strings check that no more is sent than needed.
 */
#include "pure/terminal_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pure/cp437.h"

namespace {

// A small terminal that understands what the renderer sends, so tests can
// check the picture the bytes make rather than the bytes themselves. Any
// byte or sequence it does not know is a test failure.
struct Replayer {
  Replayer(int rows, int cols) : rows(rows), cols(cols), grid(rows * cols, Cell{'X', 0x4E}) {}

  int rows, cols;
  std::vector<Cell> grid;  // starts as garbage: a first frame must paint all
  int row = 1, col = 1;
  bool cursorShown = true;
  std::uint8_t attr = 0x07;
  int glyphs = 0;  // characters written by the last Play
  int bells = 0;

  // Takes the column first, then the row, both from 1. On 80 columns, at(2, 24) is grid index 23 *
  // 80 + 1 = 1841.
  Cell& at(int c, int r) { return grid[(r - 1) * cols + (c - 1)]; }

  void Play(const std::string& bytes) {
    glyphs = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<std::uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = Escape(bytes, i);
      } else if (b == 7) {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "control byte " << int(b) << " at " << i;
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  // Decodes one UTF-8 character at i, writes it as a code page 437 cell and returns the index
  // after it. The bytes E2 95 94 give 2, then 0x95, then 0x2554. A character with no code page 437
  // form fails the test but is stored as '?', so that the replay can go on.
  std::size_t Glyph(const std::string& s, std::size_t i) {
    auto b = static_cast<std::uint8_t>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t u = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) u = (u << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    std::optional<std::uint8_t> ch = UnicodeToCp437(u);
    EXPECT_TRUE(ch.has_value()) << "glyph U+" << std::hex << static_cast<int>(u);
    if (row < 1 || row > rows || col < 1 || col > cols) {
      ADD_FAILURE() << "glyph written off the terminal at row " << row << " col " << col;
    } else {
      at(col, row) = Cell{ch.value_or('?'), attr};
    }
    // There is no wrapping: after the last column, col rests at cols + 1, and another glyph fails
    // unless a cursor sequence comes first.
    ++col;
    ++glyphs;
    return i + len;
  }

  // Reads one CSI sequence starting at i, acts on it and returns the index after its final byte. A
  // sequence cut off before that byte makes at() throw, which fails the test.
  std::size_t Escape(const std::string& s, std::size_t i) {
    EXPECT_EQ(s.at(i + 1), '[');
    std::size_t j = i + 2;
    bool priv = j < s.size() && s[j] == '?';
    if (priv) ++j;
    // Starting with one zero makes a missing parameter read as 0, so a bare ESC [ m is a reset and
    // a bare ESC [ H goes to row 1, column 1.
    std::vector<int> params{0};
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
      if (s[j] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (s[j] - '0');
      }
      ++j;
    }
    char final = s.at(j);
    if (priv && params[0] == 25 && (final == 'l' || final == 'h')) {
      cursorShown = final == 'h';
    } else if (!priv && final == 'H') {
      row = params[0] ? params[0] : 1;
      col = params.size() > 1 && params[1] ? params[1] : 1;
    } else if (!priv && final == 'J' && params[0] == 2) {
      // Clearing fills the grid with the colours in force, so a clear sent before a colour reset
      // would leave the wrong background in blank cells.
      for (Cell& c : grid) c = Cell{' ', attr};
    } else if (!priv && final == 'm') {
      for (int p : params) Sgr(p);
    } else {
      ADD_FAILURE() << "unknown sequence " << s.substr(i, j - i + 1);
    }
    return j + 1;
  }

  // Applies one colour parameter to the PC attribute byte: foreground in the low four bits,
  // background in the next three, blink on top. From 0x07, parameter 93 gives 6 | 8 = 14, so 0x0E,
  // and 44 then makes it 0x1E. Blink is cleared by 0 alone.
  void Sgr(int p) {
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI digit to PC colour
    if (p == 0) {
      attr = 0x07;
    } else if (p == 5) {
      attr |= 0x80;
    } else if (p >= 30 && p <= 37) {
      // The mask drops the bright bit as well, so a plain foreground after a bright one really is
      // plain.
      attr = static_cast<std::uint8_t>((attr & 0xF0) | kPc[p - 30]);
    } else if (p >= 90 && p <= 97) {
      attr = static_cast<std::uint8_t>((attr & 0xF0) | 8 | kPc[p - 90]);
    } else if (p >= 40 && p <= 47) {
      // Mask 0x8F keeps blink and foreground, so the order of blink and background parameters does
      // not matter.
      attr = static_cast<std::uint8_t>((attr & 0x8F) | (kPc[p - 40] << 4));
    } else {
      ADD_FAILURE() << "SGR " << p;
    }
  }
};

// Checks that the terminal shows the model as it should at its size.
void ExpectShows(Replayer& t, const Frame& f) {
  TermSize size{t.rows, t.cols};
  for (int r = 1; r <= t.rows; ++r) {
    int modelRow = ModelRowOnTerminal(r, size);
    for (int c = 1; c <= t.cols; ++c) {
      // Model row 0 means that no model row belongs on this terminal row. Such rows, and columns
      // past the model's width, must be blank grey on black, which also proves that the garbage in
      // the grid was painted over.
      Cell want = (modelRow == 0 || c > ScreenModel::kCols) ? Cell{' ', 0x07} : f.at(c, modelRow);
      // A zero character in the model has no glyph to send and is expected as a space.
      if (want.ch == 0) want.ch = ' ';
      ASSERT_EQ(t.at(c, r), want) << "terminal row " << r << " col " << c;
    }
  }
  int curRow = TerminalRowOfModel(f.cursorY, size);
  // The cursor must be hidden when its model cell lies outside the terminal, and its position is
  // then left unchecked.
  bool onTerminal = curRow > 0 && f.cursorX <= t.cols;
  EXPECT_EQ(t.cursorShown, onTerminal);
  if (onTerminal) {
    EXPECT_EQ(t.row, curRow);
    EXPECT_EQ(t.col, f.cursorX);
  }
}

ScreenModel Sample() {
  ScreenModel m;
  ModelReset(m);
  // Byte 1 is a picture character in code page 437. Sent raw it would be a control byte, which
  // Play rejects, so the renderer has to translate it.
  ModelWriteLn(m, "Hello, world \x01 \xC9\xCD\xBB caf\x82");
  ModelSetFore(m, 14);
  ModelSetBack(m, 1);
  ModelWriteLn(m, "yellow on blue");
  ModelSetFore(m, 20);  // red, blinking
  ModelWrite(m, "blink");
  ModelPutAt(m, 1, 25, " Node #1 status line                                          9 mins ",
             0x1F);
  for (int r = 2; r <= 24; ++r) ModelPutAt(m, 70, r, "row" + std::to_string(r), 0x03);
  return m;
}

TEST(TerminalRenderer, FirstFramePaintsEverything) {
  ScreenModel m = Sample();
  Frame f = FrameOf(m);
  Replayer t(25, 80);
  t.Play(RenderFrame(nullptr, f, TermSize{25, 80}));
  ExpectShows(t, f);
  EXPECT_EQ(t.glyphs, 80 * 25);
}

TEST(TerminalRenderer, OnlyChangedCellsAreRedrawn) {
  ScreenModel m = Sample();
  Frame first = FrameOf(m);
  Replayer t(25, 80);
  t.Play(RenderFrame(nullptr, first, TermSize{}));

  // With no difference at all, not even a cursor sequence may be sent.
  EXPECT_EQ(RenderFrame(&first, first, TermSize{}), "");

  m.at(40, 12) = Cell{'#', 0x0C};
  m.at(41, 12) = Cell{'#', 0x0C};
  // Column 80 of row 25 is the last cell, where an off-by-one in the scan for changes would show.
  m.at(80, 25) = Cell{0xB2, 0x2E};
  Frame second = FrameOf(m);
  t.Play(RenderFrame(&first, second, TermSize{}));
  ExpectShows(t, second);
  EXPECT_EQ(t.glyphs, 3);
}

TEST(TerminalRenderer, EveryAttributeShowsAsItself) {
  ScreenModel m;
  ModelReset(m);
  // The 256 attributes run over four rows: 255 lands in column 16 of row 4. The comparison covers
  // whole cells, so blink combined with any background is checked too.
  for (int a = 0; a < 256; ++a)
    m.at(1 + a % 80, 1 + a / 80) = Cell{'A', static_cast<std::uint8_t>(a)};
  Frame f = FrameOf(m);
  Replayer t(25, 80);
  t.Play(RenderFrame(nullptr, f, TermSize{}));
  ExpectShows(t, f);
}

TEST(TerminalRenderer, CursorMoveAloneSendsOnlyTheCursor) {
  ScreenModel m = Sample();
  Frame first = FrameOf(m);
  Replayer t(25, 80);
  t.Play(RenderFrame(nullptr, first, TermSize{}));
  ModelMoveCursor(m, 33, 7);
  Frame second = FrameOf(m);
  std::string out = RenderFrame(&first, second, TermSize{});
  EXPECT_EQ(out, "\x1b[7;33H\x1b[?25h");
  t.Play(out);
  ExpectShows(t, second);
  EXPECT_EQ(t.glyphs, 0);
}

TEST(TerminalRenderer, ShortTerminalKeepsTheStatusLineOnItsLastRow) {
  ScreenModel m = Sample();
  Frame f = FrameOf(m);
  Replayer t(24, 80);
  t.Play(RenderFrame(nullptr, f, TermSize{24, 80}));
  ExpectShows(t, f);
  EXPECT_EQ(t.at(2, 24), (Cell{'N', 0x1F}));   // the status line
  EXPECT_EQ(t.at(70, 1), (Cell{'r', 0x03}));   // model row 2 on top
  EXPECT_EQ(t.at(70, 23), (Cell{'r', 0x03}));  // model row 24 above the status
  EXPECT_EQ(t.at(74, 23), (Cell{'4', 0x03}));  // "row24"
  // Model row 1 is not shown, and neither is a cursor there.
  ModelMoveCursor(m, 5, 1);
  Frame up = FrameOf(m);
  // Model row 1 has no place on 24 rows, so the cursor must be switched off, though it was shown
  // before.
  t.Play(RenderFrame(&f, up, TermSize{24, 80}));
  EXPECT_FALSE(t.cursorShown);
  ModelSetWindow(m, 1, 1, 80, 25);
  ModelMoveCursor(m, 10, 25);
  Frame down = FrameOf(m);
  t.Play(RenderFrame(&up, down, TermSize{24, 80}));
  ExpectShows(t, down);
  EXPECT_EQ(t.row, 24);
}

TEST(TerminalRenderer, SmallTerminalShowsWhatFits) {
  ScreenModel m = Sample();
  Frame f = FrameOf(m);
  Replayer t(20, 60);
  t.Play(RenderFrame(nullptr, f, TermSize{20, 60}));
  ExpectShows(t, f);  // also fails on any glyph past column 60 or row 20
  EXPECT_EQ(t.at(2, 20), (Cell{'N', 0x1F}));
  // A change outside the visible part sends nothing.
  Frame hidden = f;
  // Cell indexes count from 0 by rows of 80, so this one is column 71 of row 3.
  hidden.cells[(3 - 1) * 80 + 70] = Cell{'Z', 0x07};   // row 3 is above what fits
  hidden.cells[(10 - 1) * 80 + 75] = Cell{'Z', 0x07};  // column 76
  EXPECT_EQ(RenderFrame(&f, hidden, TermSize{20, 60}), "");
}

TEST(TerminalRenderer, TinyAndLargeTerminals) {
  ScreenModel m = Sample();
  Frame f = FrameOf(m);
  // With 0 by 0 the grid is empty: a single glyph would fail as off the terminal, and the cursor
  // must be hidden. With 30 by 100 the area outside the model must come out blank.
  for (TermSize size : {TermSize{1, 10}, TermSize{2, 1}, TermSize{30, 100}, TermSize{0, 0}}) {
    Replayer t(size.rows, size.cols);
    t.Play(RenderFrame(nullptr, f, size));
    ExpectShows(t, f);
  }
}

TEST(TerminalRenderer, ReplayedFramesFollowAScrollingSession) {
  ScreenModel m;
  ModelReset(m);
  // The window stops at row 24, so scrolling leaves the status line on row 25 in place.
  ModelSetWindow(m, 1, 1, 80, 24);
  Replayer t(24, 80);
  Frame prev = FrameOf(m);
  t.Play(RenderFrame(nullptr, prev, TermSize{24, 80}));
  // Forty lines are more than the window holds, so it scrolls. The colours run through 0 to 31,
  // and the lines grow longer, which makes new text replace both shorter and differently coloured
  // text.
  for (int i = 0; i < 40; ++i) {
    ModelSetFore(m, static_cast<std::uint8_t>(i % 32));
    ModelWriteLn(m, "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i), '\xB1'));
    ModelPutAt(m, 1, 25, "status " + std::to_string(i), 0x70);
    if (i % 3 == 0) ++m.bells;
    Frame next = FrameOf(m);
    t.Play(RenderFrame(&prev, next, TermSize{24, 80}));
    ExpectShows(t, next);
    // The next difference must be taken from what the terminal shows now; an older frame here
    // would leave stale cells.
    prev = next;
  }
}

}  // namespace
