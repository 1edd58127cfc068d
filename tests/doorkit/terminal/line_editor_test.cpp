#include "doorkit/terminal/line_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "support/door_harness.h"

namespace {

const std::string E = "\x1b";
const char* const kYes = "|18|12 Yes |16 |01no";
const char* const kNo = "|16|01 yes |17 |12No |16";

struct Typed {
  std::string text;
  std::string sent;
};

class LineEditorTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AttachCaller(true);
    door.statusLineOn = false;
    Fresh();
  }

  // A clean screen and line, light grey on black in force.
  void Fresh() {
    ModelReset(TheScreen());
    ConSetWindow(1, 1, 80, 24);
    line->sent.clear();
    door.curFore = 7;
    door.curBack = 0;
    ConSetFore(7);
    ConSetBack(0);
  }

  // The caller types keys into a fresh field; gives the text and the bytes sent.
  Typed Run(std::uint8_t length, std::string_view keys, std::uint8_t fore = 11,
            std::uint8_t back = 1) {
    Fresh();
    line->Type(keys);
    ShortStr text("stale");
    DoorLineInput(text, length, fore, back);
    return {text.str(), line->sent};
  }

  static int Count(const std::string& s, char c) {
    int n = 0;
    for (char x : s) n += x == c;
    return n;
  }
};

}  // namespace

TEST_F(LineEditorTest, DrawsTheFieldEditsAndClosesWithExactBytes) {
  Typed t = Run(5, "ab\bc\r");
  EXPECT_EQ(t.text, "ac");
  std::string expected = E + "[1;36m" + E + "[44m" + "     \b\b\b\b\b" +         // the empty bar
                         "ab\b \bc" +                                            // typing
                         E + "[0;36;44m" + E + "[40m" + "\b\b" + "ac" + "   " +  // redraw
                         E + "[0;37m" + "\r\n" + E + "[0;37m" + E + "[40m";
  EXPECT_EQ(t.sent, expected);
  // The local screen: text in the end colour on black, the bar gone, next line.
  EXPECT_EQ(Row(1).substr(0, 6), "ac    ");
  for (int col = 1; col <= 5; ++col) EXPECT_EQ(AttrAt(col, 1), 0x03) << col;
  EXPECT_EQ(AttrAt(6, 1), 0x07);
  EXPECT_EQ(ConCursorRow(), 2);
  EXPECT_EQ(ConCursorColumn(), 1);
  EXPECT_EQ(door.curFore, 7);
  EXPECT_EQ(door.curBack, 0);
}

TEST_F(LineEditorTest, IgnoredKeysSendExactlyWhatNotPressingThemWould) {
  struct Case {
    std::uint8_t length;
    std::string keys;
    std::string same;  // the keys without the ignored ones
    std::string text;
  } cases[] = {
      {0, "abc\t\b\r", "\r", ""},                      // length 0: only Enter counts
      {3, "abcdef\r", "abc\r", "abc"},                 // overflow is silent
      {3, "\b\bab\r", "ab\r", "ab"},                   // backspace on empty sends nothing
      {9, "ab\tx\r", "abx\r", "abx"},                  // 7 cells left: no tab
      {7, "\t\r", "\r", ""},                           // fewer than 8 in the whole field
      {10, "ab\tcd\r", "ab        \r", "ab        "},  // tab fills to the end; the rest is ignored
  };
  for (const Case& c : cases) {
    Typed with = Run(c.length, c.keys);
    Typed without = Run(c.length, c.same);
    EXPECT_EQ(with.text, c.text) << c.keys;
    EXPECT_EQ(with.sent, without.sent) << c.keys;
  }
}

TEST_F(LineEditorTest, CallersBackspaceKeySequencesAndNulsTypeNothing) {
  // What the caller sent, and what a caller who typed only the text would send.
  struct Case {
    const char* name;
    std::string keys;
    std::string same;
    std::string text;
  } cases[] = {
      {"DEL is backspace",
       "abc\x7f\x7f"
       "d\r",
       "abc\b\bd\r", "ad"},
      {"DEL on an empty field",
       "\x7f"
       "a\r",
       "a\r", "a"},
      {"left arrow",
       "ab\x1b[D"
       "c\r",
       "abc\r", "abc"},
      {"every arrow, home, end", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[Fx\r", "x\r", "x"},
      {"function key F5", "1\x1b[15~2\r", "12\r", "12"},
      {"function key F1", "\x1bOPz\r", "z\r", "z"},
      {"NUL", std::string("a\0b\0\r", 5), "ab\r", "ab"},
      {"Enter as CR NUL", std::string("ok\r\0", 4), "ok\r", "ok"},
      {"ESC and a letter", "\x1bxy\r", "xy\r", "xy"},
      {"Enter inside a sequence", "\x1b[1\r", "\r", ""},
  };
  for (const Case& c : cases) {
    Typed with = Run(10, c.keys);
    Typed without = Run(10, c.same);
    EXPECT_EQ(with.text, c.text) << c.name;
    EXPECT_EQ(with.sent, without.sent) << c.name;
  }
}

TEST_F(LineEditorTest, SysopsKeyInsideACallersSequenceIsTyped) {
  // The filter sees only the caller's bytes: the sysop's key between them counts.
  Fresh();
  line->Type("\x1b[", clock.Ms() + 10);
  console.Type("x", clock.Ms() + 20);
  line->Type("D\r", clock.Ms() + 30);
  ShortStr text;
  DoorLineInput(text, 10, 11, 1);
  EXPECT_EQ(text.str(), "x");
}

TEST_F(LineEditorTest, TabWithExactlyEightLeftFillsTheField) {
  Typed t = Run(8, "\t\r");
  EXPECT_EQ(t.text, std::string(8, ' '));
  Typed more = Run(10, "xy\t\r");
  EXPECT_EQ(more.text, "xy        ");
}

TEST_F(LineEditorTest, LengthZeroDrawsNothing) {
  Typed t = Run(0, "q\r");
  EXPECT_EQ(Count(t.sent, ' '), 0);
  EXPECT_EQ(Count(t.sent, '\b'), 0);
  EXPECT_EQ(Row(1), std::string(80, ' '));
}

TEST_F(LineEditorTest, SysopsKeysWithoutACharacterTypeNothing) {
  for (std::uint8_t scan : {ScanCode::kLeft, ScanCode::kRight, ScanCode::kUp, ScanCode::kF1,
                            ScanCode::kHome, ScanCode::kDel, ScanCode::kAltLetters[0]}) {
    SCOPED_TRACE(int(scan));
    Fresh();
    console.Type("a");
    console.TypeScan(scan);
    console.Type("b\r");
    ShortStr text;
    DoorLineInput(text, 10, 11, 1);
    EXPECT_EQ(text.str(), "ab");
    EXPECT_EQ(Row(1).substr(0, 3), "ab ");
    EXPECT_EQ(line->sent.find('\0'), std::string::npos);
  }
}

// The caller's own letters: code page 437 bytes as typed by a code page 437
// terminal, or the UTF-8 of a UTF-8 caller (/U) taken as those bytes. One
// byte, one cell; the echo is what the caller's terminal shows.
TEST_F(LineEditorTest, CodePage437LettersAndSignsAreTyped) {
  const std::string cafe = "Caf\x82 \xF1 \x81n\x8B";  // "Café ± ünï"
  struct Case {
    const char* name;
    bool utf8;
    std::string keys;
    std::string text;
    std::string echo;  // what the typing sent, between the bar and the redraw
  } cases[] = {
      {"code page 437 bytes", false, cafe + "\r", cafe, cafe},
      {"UTF-8", true, "Caf\xC3\xA9 \xC2\xB1 \xC3\xBCn\xC3\xAF\r", cafe,
       "Caf\xC3\xA9 \xC2\xB1 \xC3\xBCn\xC3\xAF"},
      {"lines and blocks", false, "\xC9\xCD\xBB\xB0\xDB\xFE\r", "\xC9\xCD\xBB\xB0\xDB\xFE",
       "\xC9\xCD\xBB\xB0\xDB\xFE"},
      {"255 and controls are no text", false,
       "a\xFF\x01\x1f"
       "b\r",
       "ab", "ab"},
      // The euro sign, an emoji and a lone continuation byte have no byte.
      {"UTF-8 without a code page 437 byte", true, "x\xE2\x82\xAC\xF0\x9F\x98\x80\x80y\r", "xy",
       "xy"},
      {"UTF-8 for a control's glyph", true, "\xE2\x98\xBA!\r", "!", "!"},  // U+263A, byte 1
      {"a backspace takes the whole letter", true, "\xC3\xA9\xC3\xA8\x7f\r", "\x82",
       "\xC3\xA9\xC3\xA8\b \b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door.utf8Caller = c.utf8;
    Typed t = Run(20, c.keys);
    EXPECT_EQ(t.text, c.text);
    const std::string bar = std::string(20, ' ') + std::string(20, '\b');
    const std::size_t from = t.sent.find(bar) + bar.size();
    EXPECT_EQ(t.sent.substr(from, c.echo.size()), c.echo);
    EXPECT_EQ(t.sent.substr(from + c.echo.size(), 1), "\x1b");  // then the redraw's colour
    EXPECT_EQ(ConCursorRow(), 2);
  }
  // Each letter took one cell of the field: 20 of them fill it.
  door.utf8Caller = true;
  std::string many;
  for (int i = 0; i < 25; ++i) many += "\xC3\xA9";
  Typed full = Run(20, many + "\r");
  EXPECT_EQ(full.text, std::string(20, '\x82'));
  EXPECT_EQ(Row(1).substr(0, 21), std::string(20, '\x82') + " ");
}

TEST_F(LineEditorTest, SysopsLettersAreTypedToo) {
  Fresh();
  console.Type("\x82\x81");  // the key decoder's code page 437 bytes for "é" and "ü"
  console.Type("\r");
  ShortStr text;
  DoorLineInput(text, 10, 11, 1);
  EXPECT_EQ(text.str(), "\x82\x81");
}

TEST_F(LineEditorTest, EndColourFlipsBrightness) {
  struct Case {
    std::uint8_t fore, end;
  } cases[] = {{11, 3}, {3, 11}, {8, 15}, {0, 8}, {7, 15}, {9, 1}, {15, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(LineInputEndColour(c.fore), c.end) << int(c.fore);
    Run(4, "x\r", c.fore, 1);
    EXPECT_EQ(AttrAt(1, 1), c.end) << int(c.fore);  // on the black in force before
  }
}

TEST_F(LineEditorTest, PipeCodesTypedAreShownNotInterpreted) {
  Typed t = Run(10, "|14hi\r");
  EXPECT_EQ(t.text, "|14hi");
  EXPECT_EQ(Row(1).substr(0, 5), "|14hi");
  EXPECT_EQ(AttrAt(1, 1), 0x03);
}

TEST_F(LineEditorTest, FieldThatWouldPassColumn80IsShortenedToItsRow) {
  Fresh();
  ConMoveCursor(71, 1);
  line->Type(std::string(20, 'z') + "\r");
  ShortStr text;
  DoorLineInput(text, 55, 11, 1);
  EXPECT_EQ(text.str(), std::string(9, 'z'));  // columns 71 to 79
  EXPECT_EQ(Row(1).substr(70), std::string(9, 'z') + " ");
  EXPECT_EQ(ConCursorRow(), 2);  // no wrap: the newline took it to row 2
  EXPECT_EQ(Row(2), std::string(80, ' '));

  // A field that fits keeps its full length.
  Fresh();
  ConMoveCursor(25, 1);
  line->Type(std::string(60, 'q') + "\r");
  DoorLineInput(text, 55, 11, 1);
  EXPECT_EQ(text.size(), 55u);
}

TEST_F(LineEditorTest, WithAnsiOffTheFieldIsPlainAndColoursStay) {
  door.ansiOn = false;
  Typed t = Run(4, "ok\r");
  EXPECT_EQ(t.text, "ok");
  EXPECT_EQ(t.sent, std::string("    \b\b\b\bok\b\bok  \r\n"));
}

// The selector.

TEST_F(LineEditorTest, EnterBeforeAnyChoiceIsNoAndDrawsNothingMore) {
  line->Type("x\x1b\r");
  EXPECT_FALSE(DoorYesNo("Add this?", kYes, kNo));
  EXPECT_EQ(Count(line->sent, '\b'), 0);
  EXPECT_EQ(Row(1).substr(0, 18), "Add this? yes  No ");
  EXPECT_EQ(ConCursorRow(), 2);
}

TEST_F(LineEditorTest, CallersCursorLeftSelectsYesAndLaterKeysRedraw) {
  line->Type("\x1b[D\r");
  EXPECT_TRUE(DoorYesNo("Add this?", kYes, kNo));
  // ESC and "[" drew nothing; "D" backed over the no (9) and Enter over the yes (8).
  EXPECT_EQ(Count(line->sent, '\b'), 9 + 8);
  EXPECT_EQ(Row(1).substr(0, 18), "Add this? Yes  no ");
  EXPECT_EQ(AttrAt(10, 1), 0x2C);  // light red on green
  EXPECT_EQ(AttrAt(1, 1), 0x09);   // the question in light blue
}

TEST_F(LineEditorTest, KeyGroupsAfterUpperCasing) {
  struct Case {
    std::string keys;
    bool yes;
  } cases[] = {
      {"D", true},  {"d", true},       {"K", true},   {"k", true},   {"Y", true},  {"y", true},
      {"C", false}, {"c", false},      {"M", false},  {"m", false},  {"N", false}, {"n", false},
      {"yx", true}, {"nq\x1b", false}, {"ynY", true}, {"Yn", false}, {"", false},
  };
  for (const Case& c : cases) {
    Fresh();
    line->Type(c.keys + "\r");
    EXPECT_EQ(DoorYesNo("Add this?", kYes, kNo), c.yes) << c.keys;
  }
}

TEST_F(LineEditorTest, LocalArrowKeysChoose) {
  console.TypeScan(ScanCode::kLeft);
  console.Type("\r");
  EXPECT_TRUE(DoorYesNo("Add this?", kYes, kNo));
  Fresh();
  console.TypeScan(ScanCode::kLeft);
  console.TypeScan(ScanCode::kRight);
  console.Type("\r");
  EXPECT_FALSE(DoorYesNo("Add this?", kYes, kNo));
}

TEST_F(LineEditorTest, SwitchingBackAndForthStaysInPlace) {
  line->Type("ynynyDCDCDn\r");
  EXPECT_FALSE(DoorYesNo("Add this?", kYes, kNo));
  EXPECT_EQ(Row(1), "Add this? yes  No " + std::string(62, ' '));
  EXPECT_EQ(AttrAt(16, 1), 0x1C);  // "No" light red on blue
  // Every redraw backed over exactly what the one before drew.
  Fresh();
  line->Type("yny\r");
  EXPECT_TRUE(DoorYesNo("Add this?", kYes, kNo));
  EXPECT_EQ(Count(line->sent, '\b'), 9 + 8 + 9 + 8);
  EXPECT_EQ(Row(1), "Add this? Yes  no " + std::string(62, ' '));
}
