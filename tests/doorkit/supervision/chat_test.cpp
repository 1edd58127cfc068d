/*
 * Runs the sysop's chat against a scripted console and caller and checks both sides: the local
 * screen by row and colour, and the bytes sent to the caller. Keys are queued beforehand, some
 * with a time on the test clock, then the chat runs until an escape, a second Alt-C or a limit
 * ends it. Chat starts it directly; tests about the surrounding key wait queue Alt-C and call
 * DoorGetChar instead. Loops call SetUp again so that each case gets a fresh door.
 */
#include "doorkit/supervision/chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "doorkit/supervision/status_line.h"
#include "doorkit/terminal/input.h"
#include "support/door_harness.h"

namespace {

const std::string E = "\x1b";
// Screen colours and ANSI codes number the hues differently: 9 is bright (8) plus blue (1), which
// ANSI writes as 1;34, and 12 is bright plus red (4), ANSI 1;31.
const std::string kSysopFore = E + "[1;34m";   // colour 9
const std::string kCallerFore = E + "[1;31m";  // colour 12
const std::string kClosing = E + "[1;35mChat with ya later..\r\n";

class ChatTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Row 25 lies outside the window, so chat text cannot scroll into it.
    ConSetWindow(1, 1, 80, 24);
    door.curFore = 7;
    door.curBack = 0;
  }

  // Runs one chat as the key wait that saw Alt-C does.
  int Chat() {
    return RunToEnd([] { DoorChatNow(); });
  }

  // The offset counts from the clock's time at the call, so keys queued before the chat runs share
  // one origin.
  std::int64_t At(std::int64_t offsetMs) const { return clock.Ms() + offsetMs; }

  // The row that starts with text, or 0.
  int RowStarting(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (Row(r).compare(0, text.size(), text) == 0) return r;
    return 0;
  }
};

std::string Blank(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

}  // namespace

TEST_F(ChatTest, LocalChatOpensTypesInLightBlueAndCloses) {
  door.localMode = true;
  door.ansiOn = true;
  // A red background to start from: the attributes below, such as 0x01 for blue on black, show
  // that the chat sets black itself.
  ConSetBack(4);
  console.Type("ab");
  console.Type(E);
  EXPECT_EQ(Chat(), -1);

  EXPECT_EQ(Row(1), Blank(80));
  EXPECT_EQ(Row(2).substr(0, 34), "[You are now in CHAT, ALT-C quits]");
  EXPECT_EQ(AttrAt(1, 2), 0x01);
  EXPECT_EQ(AttrAt(2, 2), 0x09);
  EXPECT_EQ(AttrAt(34, 2), 0x01);
  EXPECT_EQ(Row(3).substr(0, 3), "ab ");  // the escape is not echoed
  EXPECT_EQ(AttrAt(1, 3), 0x09);
  EXPECT_EQ(AttrAt(2, 3), 0x09);
  EXPECT_EQ(Row(4).substr(0, 21), "Chat with ya later.. ");
  EXPECT_EQ(AttrAt(1, 4), 0x0D);
  EXPECT_EQ(ConAttr(), 0x0D);  // colours are not restored
  EXPECT_FALSE(DoorChatEndRequested());
}

TEST_F(ChatTest, ColourChangesAtTheFirstKeyAfterEachChangeOfSide) {
  FakeLine& caller = AttachCaller();
  console.Type("ab", At(1000));
  caller.Type("cd", At(2000));
  console.Type("ef", At(3000));
  caller.Type(E, At(4000));
  EXPECT_EQ(Chat(), -1);

  // The colour code goes out before a, c and e, not before each key. The six letters form one word
  // whoever typed them, and as it is not empty at the escape, a line end precedes the closing.
  const std::string opening = E + "[40m\r\n" + E + "[0;34m[" + kSysopFore +
                              "You are now in CHAT, ALT-C quits" + E + "[0;34m]\r\n";
  EXPECT_EQ(caller.sent,
            opening + kSysopFore + "ab" + kCallerFore + "cd" + kSysopFore + "ef\r\n" + kClosing);
  EXPECT_EQ(Row(3).substr(0, 6), "abcdef");
  const std::uint8_t attrs[] = {0x09, 0x09, 0x0C, 0x0C, 0x09, 0x09};
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(AttrAt(c, 3), attrs[c - 1]) << "column " << c;
}

TEST_F(ChatTest, WordWrapAtTheRightMargin) {
  // The wrap comes when column 78 is filled: 72 + 1 + 5, 57 + 1 + 20, 56 + 1 + 21 and 71 + 7 are
  // all 78. A word of up to 20 letters moves down. If it stays, the new line starts empty and the
  // closing lands on row 4.
  struct Case {
    const char* name;
    std::string before;  // keys that lead up to the word
    std::string word;
    std::string row3, row4;
    int closingRow;
  } cases[] = {
      {"space at 73: the word moves", std::string(72, 'x') + " ", "hello",
       std::string(72, 'x') + Blank(8), "hello" + Blank(75), 5},
      {"20 letters move", std::string(57, 'x') + " ", std::string(20, 'w'),
       std::string(57, 'x') + Blank(23), std::string(20, 'w') + Blank(60), 5},
      {"21 letters stay", std::string(56, 'x') + " ", std::string(21, 'w'),
       std::string(56, 'x') + " " + std::string(21, 'w') + Blank(2), "Chat with ya later..", 4},
      {"no space on the line: only a new line", std::string(9, '\t'), "abcdefg",
       Blank(71) + "abcdefg" + Blank(2), "Chat with ya later..", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AttachCaller();
    console.Type(c.before + c.word + E);
    EXPECT_EQ(Chat(), -1);
    EXPECT_EQ(Row(3), c.row3);
    EXPECT_EQ(Row(4).substr(0, c.row4.size()), c.row4);
    EXPECT_EQ(RowStarting("Chat with ya later.."), c.closingRow);
  }
}

TEST_F(ChatTest, MovedWordIsErasedOnBothScreens) {
  FakeLine& caller = AttachCaller();
  console.Type(std::string(72, 'x') + " hello" + E);
  Chat();
  // Backspace, blank, backspace wipes one letter on the caller's screen; five of them remove hello
  // before it is sent again on the next line.
  std::string erase;
  for (int i = 0; i < 5; ++i) erase += "\b \b";
  EXPECT_NE(caller.sent.find(" hello" + erase + "\r\nhello\r\n" + kClosing), std::string::npos);
}

TEST_F(ChatTest, BackspaceErasesAndShortensTheWord) {
  FakeLine& caller = AttachCaller();
  console.Type("abc\bd" + E);
  Chat();
  EXPECT_EQ(Row(3).substr(0, 4), "abd ");
  EXPECT_NE(caller.sent.find("abc\b \bd\r\n" + kClosing), std::string::npos);

  // The word is "abd": wrapped at the margin it comes out as such.
  SetUp();
  AttachCaller();
  // Six letters typed and one taken back leave five, so the word ends at column 73 + 5 = 78 and
  // wraps.
  console.Type(std::string(72, 'x') + " abc\bdef" + E);
  Chat();
  EXPECT_EQ(Row(3), std::string(72, 'x') + Blank(8));
  EXPECT_EQ(Row(4).substr(0, 6), "abdef ");
}

TEST_F(ChatTest, CallersDelIsABackspace) {
  FakeLine& caller = AttachCaller();
  // Two literals, because a d right after \x7f would be read as a further hex digit.
  caller.Type(
      "abc\x7f"
      "d",
      At(1000));
  caller.Type(E, At(2000));
  Chat();
  EXPECT_EQ(Row(3).substr(0, 4), "abd ");
  EXPECT_NE(caller.sent.find("abc\b \bd\r\n" + kClosing), std::string::npos);
  EXPECT_EQ(caller.sent.find('\x7f'), std::string::npos);
}

TEST_F(ChatTest, ReturnStartsANewLineAndEmptiesTheWord) {
  FakeLine& caller = AttachCaller();
  console.Type("a\rb\r" + E);
  Chat();
  EXPECT_EQ(Row(3).substr(0, 2), "a ");
  EXPECT_EQ(Row(4).substr(0, 2), "b ");
  // The word is empty after the last return: no extra line end.
  EXPECT_EQ(Row(5).substr(0, 20), "Chat with ya later..");
  EXPECT_NE(caller.sent.find("a\r\nb\r\n" + kClosing), std::string::npos);
}

TEST_F(ChatTest, ExtraLineEndOnlyWhenTheWordIsNotEmpty) {
  struct Case {
    std::string keys, tail;
  } cases[] = {
      {"hi ", "hi " + kClosing},
      {"hi", "hi\r\n" + kClosing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    FakeLine& caller = AttachCaller();
    console.Type(c.keys + E);
    Chat();
    // Guards the subtraction below, which would wrap round on a shorter string.
    ASSERT_GE(caller.sent.size(), c.tail.size());
    EXPECT_EQ(caller.sent.substr(caller.sent.size() - c.tail.size()), c.tail);
  }
}

TEST_F(ChatTest, CallersCursorKeyEndsTheChatAndTheWaitGoesOn) {
  FakeLine& caller = AttachCaller();
  console.TypeScan(ScanCode::kAltC);
  caller.Type("hi", At(1000));
  // Escape, the first byte of the cursor key, ends the chat; the [ and A behind it go to the wait
  // that Alt-C had interrupted.
  caller.Type(E + "[A", At(2000));
  EXPECT_EQ(DoorGetChar(), '[');
  EXPECT_EQ(DoorGetChar(), 'A');
  EXPECT_FALSE(DoorInChat());
  EXPECT_EQ(Row(3).substr(0, 3), "hi ");
  EXPECT_EQ(AttrAt(1, 3), 0x0C);
  EXPECT_EQ(RowStarting("Chat with ya later.."), 4);
  EXPECT_EQ(caller.sent.find(E + "[A"), std::string::npos);  // the escape is not echoed
}

TEST_F(ChatTest, SecondAltCEndsTheChatWithoutEchoingItsZero) {
  FakeLine& caller = AttachCaller();
  console.TypeScan(ScanCode::kAltC);
  console.Type("hi", At(1000));
  console.TypeScan(ScanCode::kF1, At(1500));  // other extended keys: both bytes echoed
  console.TypeScan(ScanCode::kAltC, At(2000));
  console.Type("z", At(3000));
  EXPECT_EQ(DoorGetChar(), 'z');
  EXPECT_FALSE(DoorInChat());
  EXPECT_FALSE(DoorChatEndRequested());
  // F1 is a zero byte and scan code 59, which is a semicolon. The explicit length is needed
  // because the literal has a NUL in it.
  EXPECT_EQ(Row(3).substr(0, 4), std::string("hi\0;", 4));
  EXPECT_NE(caller.sent.find(std::string("hi\0;\r\n", 6) + kClosing), std::string::npos);
  EXPECT_EQ(std::count(caller.sent.begin(), caller.sent.end(), '\0'), 1);
}

TEST_F(ChatTest, LimitsStillEndTheCallInsideTheChat) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> ended;
  } cases[] = {
      {"inactivity", [] { door.inactivityMinutes = 1; },
       [this] { return RowStarting("No activity in 1 minutes - quitting!") > 0; }},
      {"time limit",
       [this] {
         door.timeCheckOn = true;
         door.timeLimitMinutes = 1;
         MarkCallStart();
       },
       [this] {
         return std::find(console.messages.begin(), console.messages.end(),
                          "You ran out of time!") != console.messages.end();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AttachCaller();
    // Comes after SetUp, which would undo these settings.
    c.arrange();
    // No escape follows, so a limit has to end the chat, and the result is exit code 0 where a
    // normal close gives -1.
    console.Type("a", At(10 * 1000));
    EXPECT_EQ(Chat(), 0);
    EXPECT_TRUE(c.ended());
  }
}
