#include "doorkit/terminal/screen_redraw.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/terminal/input.h"
#include "doorkit/terminal/line_editor.h"
#include "doorkit/terminal/output.h"
#include "support/door_harness.h"

namespace {

using Kind = ScreenRedraw::Kind;

TEST(ScreenRedraw, TheInnermostScreenAndThePartsOverItAreDrawnInOrder) {
  std::string drawn;
  auto paint = [&drawn](char c) { return [&drawn, c] { drawn += c; }; };
  RedrawCallerScreen();  // nothing open: nothing drawn
  EXPECT_EQ(drawn, "");
  {
    const ScreenRedraw part(Kind::kPart, paint('p'));
    RedrawCallerScreen();  // a part alone has no screen to stand on
    EXPECT_EQ(drawn, "");
  }
  {
    const ScreenRedraw menu(Kind::kScreen, paint('M'));
    const ScreenRedraw spinner(Kind::kPart, paint('s'));
    RedrawCallerScreen();
    EXPECT_EQ(drawn, "Ms");
    drawn.clear();
    {
      const ScreenRedraw compose(Kind::kScreen, paint('C'));
      const ScreenRedraw field(Kind::kPart, paint('f'));
      const ScreenRedraw more(Kind::kPart, paint('g'));
      RedrawCallerScreen();  // the compose screen hides the menu
      EXPECT_EQ(drawn, "Cfg");
    }
    drawn.clear();
    RedrawCallerScreen();  // closed scopes are gone
    EXPECT_EQ(drawn, "Ms");
  }
  drawn.clear();
  RedrawCallerScreen();
  EXPECT_EQ(drawn, "");
}

TEST(ScreenRedraw, ADrawingThatAsksForAnotherDrawsItOnce) {
  int screens = 0;
  const ScreenRedraw screen(Kind::kScreen, [&screens] {
    ++screens;
    RedrawCallerScreen();
  });
  RedrawCallerScreen();
  EXPECT_EQ(screens, 1);
}

class RedrawAfterChatTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AttachCaller(true);
    door.statusLineOn = false;
    ConSetWindow(1, 1, 80, 24);
    door.curFore = 7;
    door.curBack = 0;
  }
};

// A chat in the middle of the field: the screen it stands on, the bar, the
// text so far and the cursor after it; typing goes on in the field.
TEST_F(RedrawAfterChatTest, TheFieldAndItsTextStandAgainWithTheCursorAfterIt) {
  int screens = 0;
  const ScreenRedraw screen(Kind::kScreen, [&screens] {
    ++screens;
    DoorClearScreen();
    DoorWrite("|14Say: ");
  });
  DoorWrite("|14Say: ");
  line->Type("ab\x82", clock.Ms() + 10);
  console.TypeScan(ScanCode::kAltC, clock.Ms() + 20);
  line->Type("chat words\r and more\x1b", clock.Ms() + 30);
  line->Type("c\r", clock.Ms() + 40);
  ShortStr text;
  DoorLineInput(text, 10, 11, 1);
  EXPECT_EQ(screens, 1);
  EXPECT_EQ(text.str(),
            "ab\x82"
            "c");
  EXPECT_EQ(Row(1).substr(0, 16),
            "Say: ab\x82"
            "c       ");
  EXPECT_EQ(Row(2), std::string(80, ' '));  // no trace of the chat
  EXPECT_EQ(ConCursorRow(), 2);
  // The redraw gave the bar its colours again before the text.
  const std::size_t redraw = line->sent.rfind("Say: ");
  EXPECT_NE(
      line->sent.find("\x1b[1;36m\x1b[44m          " + std::string(10, '\b') + "ab\x82", redraw),
      std::string::npos);
}

TEST_F(RedrawAfterChatTest, TheSelectorStandsAgainAsItWasChosen) {
  const ScreenRedraw screen(Kind::kScreen, [] {
    DoorClearScreen();
    DoorWriteLn("preview");
  });
  DoorWriteLn("preview");
  line->Type("y", clock.Ms() + 10);
  console.TypeScan(ScanCode::kAltC, clock.Ms() + 20);
  line->Type("hi\x1b", clock.Ms() + 30);
  line->Type("\r", clock.Ms() + 40);
  EXPECT_TRUE(DoorYesNo("Add this?", "|18|12 Yes |16 |01no", "|16|01 yes |17 |12No |16"));
  EXPECT_EQ(Row(1).substr(0, 8), "preview ");
  EXPECT_EQ(Row(2).substr(0, 18), "Add this? Yes  no ");
  EXPECT_EQ(Row(3), std::string(80, ' '));
}

}  // namespace
