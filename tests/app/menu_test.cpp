#include "app/menu.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "app/entry.h"
#include "app/oneliner_list.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "app/spinner.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "pure/keys.h"
#include "service_texts.h"
#include "support/door_harness.h"

namespace {

const std::string E = "\x1b";

// Splits what the caller received into lines, with the colour sequences of each.
struct SentLine {
  std::string text;
  std::set<std::string> colours;
};

// Begins with one open line, so output that ends in CR LF gives an empty last entry. Escape
// sequences have to end in m, H or J; cursor moves and clears are skipped without a trace.
std::vector<SentLine> Lines(const std::string& sent) {
  std::vector<SentLine> lines(1);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b') {
      std::size_t end = sent.find_first_of("mHJ", i);
      // For ESC[0;37m this keeps "0;37": two bytes skipped in front, and the m left off.
      if (sent[end] == 'm') lines.back().colours.insert(sent.substr(i + 2, end - i - 2));
      i = end;
    } else if (sent.compare(i, 2, "\r\n") == 0) {
      lines.emplace_back();
      ++i;
    } else {
      lines.back().text += sent[i];
    }
  }
  return lines;
}

class MenuTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AttachCaller(true);
    door.statusLineOn = false;
    ConSetWindow(1, 1, 80, 24);
    settings.dataFileName = QUIPWAL_SOURCE_DIR "/examples/oneliners.xml";
  }
  void TearDown() override {
    settings = AppSettings{};
    DoorTest::TearDown();
  }
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    // Moves on by one byte after a hit, so overlapping hits count too.
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
      ++n;
    return n;
  }
};

}  // namespace

TEST_F(MenuTest, BannerShape) {
  ShowBanner();
  std::vector<SentLine> lines = Lines(line->sent);
  ASSERT_EQ(lines.size(), 7u);  // six lines and what follows the last line end
  const std::size_t widths[6] = {77, 71, 79, 79, 79, 79};
  // Sets, so this checks which colours a line uses, not where or how often.
  const std::set<std::string> colours[6] = {{"0;37", "1;37"},         {"0;37", "1;37"},
                                            {"0;37", "1;30", "1;37"}, {"0;37", "1;30", "1;37"},
                                            {"0;37", "1;30", "1;37"}, {"0;31", "0;37", "1;30"}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].text.size(), widths[i]) << "line " << i + 1 << ": " << lines[i].text;
    EXPECT_EQ(lines[i].colours, colours[i]) << "line " << i + 1;
  }
  EXPECT_EQ(lines[5].text.rfind(">> ", 0), 0u);
  EXPECT_EQ(lines[5].text.back(), ':');
  EXPECT_EQ(door.curFore, 7);  // light grey in force afterwards
}

TEST_F(MenuTest, ServiceLineFollowsTheHostInForce) {
  const std::string words = std::string(" ") + ServiceTitleWords;
  const std::string longHost = "a.very.long.host.name.that.goes.on.and.on.and.on.example.org";
  // A value that is no host falls back to the built-in one here, though composing a post refuses
  // it.
  struct Case {
    const char* name;
    const char* host;  // nullptr: not set
    std::string title;
  } cases[] = {
      {"the build's host", nullptr, ServiceHost + words},
      {"a host of the sysop's", "wall.example.org:8080", "wall.example.org:8080" + words},
      {"not a host", "x;rm -rf", ServiceHost + words},
      // Cut so that the line still ends at column 79.
      {"a long host", longHost.c_str(), (longHost + words).substr(0, 75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env(kServiceHostVariable, c.host);
    line->sent.clear();
    ShowBanner();
    std::vector<SentLine> lines = Lines(line->sent);
    ASSERT_EQ(lines.size(), 7u);
    const std::string& service = lines[5].text;
    EXPECT_EQ(service.size(), 79u) << service;
    // With the long host, 3 for the marker, 75 of title and one blank make the full 79.
    EXPECT_EQ(service.substr(0, 3 + c.title.size() + 1), ">> " + c.title + " ") << service;
  }
}

TEST_F(MenuTest, SpinnerDrawsOneFrameBeforeTakingAWaitingKey) {
  ConMoveCursor(60, 23);
  console.Type("k");
  std::int64_t before = clock.Ms();
  EXPECT_EQ(WaitKeySpin(40), 'k');
  // The sequence names the row first, while ConMoveCursor takes the column first. After the frame
  // the cursor goes back to where it was.
  EXPECT_EQ(line->sent, E + "[23;60H\xB3" + E + "[23;60H");
  // The key was there from the start, yet one whole frame time passes before it is taken.
  EXPECT_EQ(clock.Ms() - before, 40);
}

TEST_F(MenuTest, SpinnerTurnsThroughItsFramesUntilAKey) {
  ConMoveCursor(5, 5);
  // Frames fall at 0, 40, 80, 120 and 160 ms, and the key comes at 200: five frames, the fifth
  // being the first of the cycle again.
  console.Type("k", clock.Ms() + 200);
  WaitKeySpin(40);
  std::string frames;
  for (char c : line->sent)
    if (c == '\xB3' || c == '/' || c == '\xC4' || c == '\\') frames += c;
  EXPECT_EQ(frames, "\xB3/\xC4\\\xB3");
}

// A slow line still busy with earlier output gets no further frame, yet a
// key is taken within a frame of its coming.
TEST_F(MenuTest, SpinnerWaitsForASlowLineButNotForTheKey) {
  line->bytesPerSecond = 240;        // a modem at 2400 bps
  DoorWrite(std::string(480, '.'));  // two seconds of its time
  // Clears only the record of what was sent; the line itself stays busy for its two seconds.
  line->sent.clear();
  ConMoveCursor(60, 23);
  std::int64_t keyAt = clock.Ms() + 1000;
  line->Type("k", keyAt);
  EXPECT_EQ(WaitKeySpin(40), 'k');
  EXPECT_LE(clock.Ms() - keyAt, 40);
  EXPECT_EQ(line->sent, E + "[23;60H\xB3" + E + "[23;60H");  // the first frame only
}

// The frames keep to the line's pace, in their order, never more than one
// frame ahead of what the line has sent.
TEST_F(MenuTest, SpinnerTurnsAsFastAsTheLineSends) {
  struct Case {
    int bytesPerSecond;
    std::size_t minFrames, maxFrames;
  };
  const std::string cycle = "\xB3/\xC4\\";
  // One frame is 17 bytes: a cursor move of 8, the character and a move back of 8. The key comes
  // after 2000 ms, time for 50 frames of 40 ms. At 240 bytes a second the line takes 480 bytes,
  // about 28 frames; at 60 it takes 120, about 7. A speed of 0 sets no limit.
  for (Case c : {Case{0, 50, 50}, Case{960, 50, 50}, Case{240, 20, 30}, Case{60, 5, 10}}) {
    line->sent.clear();
    clock.Advance(60000);  // whatever was sent before has left
    line->bytesPerSecond = c.bytesPerSecond;
    ConMoveCursor(60, 23);
    console.Type("k", clock.Ms() + 2000);
    WaitKeySpin(40);
    std::string frames;
    for (char ch : line->sent)
      if (cycle.find(ch) != std::string::npos) frames += ch;
    EXPECT_GE(frames.size(), c.minFrames) << c.bytesPerSecond;
    EXPECT_LE(frames.size(), c.maxFrames) << c.bytesPerSecond;
    // A late frame is put off, not left out, so the order has no gaps even on the slowest line.
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(frames[i], cycle[i % 4]) << c.bytesPerSecond << " frame " << i;
    if (c.bytesPerSecond > 0) {
      // What the line can carry in the two seconds, plus one frame of 17 bytes and the length of
      // one more cursor move.
      EXPECT_LE(line->sent.size(), static_cast<std::size_t>(c.bytesPerSecond * 2) + 17 + 8)
          << c.bytesPerSecond;
    }
  }
}

TEST_F(MenuTest, PressEnterRedrawsOnOtherKeys) {
  ConMoveCursor(1, 10);
  console.Type("x", clock.Ms() + 100);
  console.Type("y", clock.Ms() + 200);
  console.Type("\r", clock.Ms() + 300);
  PressEnter();
  EXPECT_EQ(Count(line->sent, "Press "), 3);
  EXPECT_EQ(Count(line->sent, E + "[10;1H" + std::string(27, ' ')), 3);
  // Keys that wait together are read together: one more prompt at most.
  line->sent.clear();
  line->Type(std::string(250, 'x') + "\r");
  const std::int64_t before = clock.Ms();
  PressEnter();
  EXPECT_EQ(Count(line->sent, "Press "), 1);
  EXPECT_LE(clock.Ms() - before, 80);
}

// 250 keys the menu ignores, then Q, all on the line at once: the Q is acted
// on within a frame, not after a frame's 40 ms for each key before it.
TEST_F(MenuTest, AFloodOfKeysIsReadBeforeTheNextFrame) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8);
    door.utf8Caller = utf8;
    line->sent.clear();
    std::string junk;
    for (int i = 0; i < 250; ++i) junk += "zx!\xC3\xA9"[i % 5];
    line->Type(junk + "q");
    const std::int64_t before = clock.Ms();
    MainMenu();
    // One frame's wait, then the credits' progress bar (100 steps of 3 ms).
    EXPECT_LE(clock.Ms() - before, 40 + 300 + 40);
    EXPECT_EQ(Count(line->sent, "\xB3"), utf8 ? 0 : 1);
    EXPECT_EQ(Count(line->sent, "dd Oneliner"), 1);
    EXPECT_NE(line->sent.find("Thanks for calling!"), std::string::npos);
  }
}

// After a chat at the menu: the banner, the wall and the prompt again, the
// spinner's frame on its cell and the cursor on it.
TEST_F(MenuTest, AfterAChatTheMenuStandsAgain) {
  console.TypeScan(ScanCode::kAltC, clock.Ms() + 100);
  line->Type("hello sysop\r\x1b", clock.Ms() + 200);
  line->Type("q", clock.Ms() + 3000);
  MainMenu();
  const std::string sent = line->sent;
  const std::size_t closed = sent.find("Chat with ya later..");
  ASSERT_NE(closed, std::string::npos);
  const std::size_t credits = sent.find("Thanks for calling!", closed);
  ASSERT_NE(credits, std::string::npos);
  const std::string again = sent.substr(closed, credits - closed);
  EXPECT_NE(again.find(E + "[2J" + E + "[H"), std::string::npos);
  EXPECT_NE(again.find("one-liner wall"), std::string::npos);
  EXPECT_NE(again.find("Welcome to the wall"), std::string::npos);
  const std::size_t prompt = again.find(E + "[23;1H");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_NE(again.find("dd Oneliner", prompt), std::string::npos);
  // The frame last drawn before the chat: it came after three, at 0, 40 and 80 ms.
  EXPECT_NE(again.find(E + "[23;60H\xC4" + E + "[23;60H", prompt), std::string::npos);
  EXPECT_EQ(Count(sent, "dd Oneliner"), 2);
}

// A list of n one-liners "Line <i>", newest first, one row each.
std::string ListOf(int n) {
  std::string list = "<?xml version=\"1.0\"?>\r\n<oneliners>\r\n";
  for (int i = 1; i <= n; ++i)
    list += "<o>\r\n<id/>\r\n<t>Line " + std::to_string(i) +
            "</t>\r\n<a>Al</a>\r\n<b>BBS</b>\r\n<p/>\r\n</o>\r\n";
  return list + "</oneliners>\r\n";
}

// The page keys are named on row 24 only while the list holds more than one
// page, and only then do O and N act; the prompt stays as it is on row 23,
// and the cursor (the spinner's cell) after it.
TEST_F(MenuTest, ThePageKeysStandOnRow24OnlyWithMoreThanOnePage) {
  TempDir dir;
  const std::string keys = std::string(32, ' ') + "(O)lder / (N)ewer";
  const std::string prompt = std::string(22, ' ') + "(A)dd Oneliner, (Q)uit / [ENTER] Quit";
  for (int n : {6, 14, 15, 100}) {
    SCOPED_TRACE(n);
    settings.dataFileName = dir.Write("list.xml", ListOf(n));
    line->sent.clear();
    console.Type("onq");
    MainMenu();
    const bool paged = n > 14;
    // With one page O and N are dropped: one menu screen, one pass.
    EXPECT_EQ(Count(line->sent, "dd Oneliner"), paged ? 3 : 1);
    EXPECT_EQ(Count(line->sent, "Vennick's Quipwall"), 1);
    EXPECT_EQ(Count(line->sent, E + "[24;1H" + std::string(32, ' ') + E + "[0;37m("),
              paged ? 3 : 0);
    line->sent.clear();
    SelectNewestPage();
    ShowMenuScreen();
    EXPECT_EQ(Row(23).substr(0, prompt.size()), prompt);
    EXPECT_EQ(Row(24).substr(0, paged ? keys.size() : 80), paged ? keys : std::string(80, ' '));
    EXPECT_EQ(ConCursorRow(), 23);
    EXPECT_EQ(ConCursorColumn(), 60);
  }
}

// The first one-liner of each menu screen the caller was sent, in order.
std::vector<std::string> PagesSent(const std::string& sent) {
  std::vector<std::string> firsts;
  for (std::size_t at = sent.find(E + "[2J"); at != std::string::npos;
       at = sent.find(E + "[2J", at + 1)) {
    std::size_t wall = sent.find("Line ", at);
    std::size_t next = sent.find(E + "[2J", at + 1);
    if (sent.find("dd Oneliner", at) >= next || wall >= next) continue;
    firsts.push_back(sent.substr(wall, sent.find('[', wall) - wall));
  }
  return firsts;
}

// O turns to the next older page and N back to the newest, with no credits
// between; O on the last page leads to the newest again.
TEST_F(MenuTest, OlderAndNewerPageTheWall) {
  TempDir dir;
  settings.dataFileName = dir.Write("list.xml", ListOf(30));  // pages of 14, 14 and 2
  console.Type("oOoonNo");
  console.Type("q", clock.Ms() + 5000);
  MainMenu();
  EXPECT_EQ(PagesSent(line->sent),
            (std::vector<std::string>{"Line 1", "Line 15", "Line 29", "Line 1", "Line 15", "Line 1",
                                      "Line 1", "Line 15"}));
  EXPECT_EQ(Count(line->sent, "Vennick's Quipwall"), 1);
  // A menu starts at the newest page, wherever the last one left off.
  line->sent.clear();
  console.Type("q");
  MainMenu();
  EXPECT_EQ(PagesSent(line->sent), std::vector<std::string>{"Line 1"});
}

// A caller without ANSI: nothing moves, so the keys stand on a line of their
// own between the wall and the prompt.
TEST_F(MenuTest, WithoutAnsiThePageKeysStandAboveThePrompt) {
  TempDir dir;
  settings.dataFileName = dir.Write("list.xml", ListOf(30));
  AttachCaller(false);
  SelectNewestPage();
  ShowMenuScreen();
  const std::string tail = "---\r\n" + std::string(32, ' ') + "(O)lder / (N)ewer\r\n" +
                           std::string(22, ' ') + "(A)dd Oneliner, (Q)uit / [ENTER] Quit";
  ASSERT_GE(line->sent.size(), tail.size());
  EXPECT_EQ(line->sent.substr(line->sent.size() - tail.size()), tail);
}

// After a chat on an older page, that page stands again, not the newest.
TEST_F(MenuTest, AfterAChatTheCurrentPageStandsAgain) {
  TempDir dir;
  settings.dataFileName = dir.Write("list.xml", ListOf(30));
  console.Type("o");
  console.TypeScan(ScanCode::kAltC, clock.Ms() + 1000);
  line->Type("hi\r\x1b", clock.Ms() + 1200);
  line->Type("q", clock.Ms() + 5000);
  MainMenu();
  const std::string sent = line->sent;
  const std::size_t closed = sent.find("Chat with ya later..");
  ASSERT_NE(closed, std::string::npos);
  EXPECT_EQ(PagesSent(sent.substr(closed)), std::vector<std::string>{"Line 15"});
  EXPECT_NE(sent.find(std::string(32, ' ') + E + "[0;37m(", closed), std::string::npos);
}

TEST_F(MenuTest, QuitKeysAndIgnoredKeys) {
  // The last string has three keys the menu does not know. They must neither redraw the wall nor
  // run the bar again, so the counts below are the same for all four.
  for (const char* keys : {"q", "Q", "\r", "zx!q"}) {
    line->sent.clear();
    console.Type(keys);
    MainMenu();
    EXPECT_EQ(Count(line->sent, "dd Oneliner"), 1) << keys;
    EXPECT_EQ(Count(line->sent, "Waiting: "), 100) << keys;
    EXPECT_NE(line->sent.find("100" + E + "[1;35m% " + E + "[1;37mComplete"), std::string::npos);
    EXPECT_NE(line->sent.find(E + "[23;1H" + std::string(22, ' ') + E + "[0;37m("),
              std::string::npos);
  }
}

TEST_F(MenuTest, DeclinedOneLinerShowsCreditsThenTheWallAgain) {
  console.Type("a");
  console.Type("\r\r");  // an empty one-liner; Enter at the selector declines it
  // Due five seconds later, for the second menu, where Enter quits and lets MainMenu return.
  console.Type("\r", clock.Ms() + 5000);
  MainMenu();
  EXPECT_EQ(Count(line->sent, "dd Oneliner"), 2);
  EXPECT_EQ(Count(line->sent, "Vennick's Quipwall"), 2);
}

TEST_F(MenuTest, ProgressBarFillsOneCellPerFivePercent) {
  ShowProgress();
  std::size_t at = line->sent.rfind("Waiting: ");
  std::string last = line->sent.substr(at);
  EXPECT_EQ(Count(last, "\xB1"), 20);
  EXPECT_EQ(Count(last, "\xB0"), 0);
  at = line->sent.find("Waiting: ");
  // The bytes from one label to the next are one step of the bar. The first step is 1 percent,
  // less than the five a cell stands for, so all 20 cells are still empty.
  std::size_t next = line->sent.find("Waiting: ", at + 1);
  std::string first = line->sent.substr(at, next - at);
  EXPECT_EQ(Count(first, "\xB1"), 0);
  EXPECT_EQ(Count(first, "\xB0"), 20);
  EXPECT_NE(first.find(E + "[1;37m 1" + E + "[1;35m%"), std::string::npos);
}

// On a slow line the bar draws only the steps the line has room for, and
// always the last: the caller's screen ends showing it full.
TEST_F(MenuTest, ProgressBarOnASlowLineDrawsFewStepsAndEndsFull) {
  for (int bytesPerSecond : {240, 1920}) {  // 2400 and 19200 bps
    line->sent.clear();
    clock.Advance(60000);
    line->bytesPerSecond = bytesPerSecond;
    // The credits go first so that the line already has output waiting when the bar starts.
    ShowCredits();
    ShowProgress();
    EXPECT_LE(Count(line->sent, "Waiting: "), 3) << bytesPerSecond;
    std::string last = line->sent.substr(line->sent.rfind("Waiting: "));
    EXPECT_EQ(Count(last, "\xB1"), 20) << bytesPerSecond;
    EXPECT_NE(last.find("100" + E + "[1;35m% "), std::string::npos) << bytesPerSecond;
    EXPECT_LT(line->sent.size(), 1500u) << bytesPerSecond;  // 22 KB with every step drawn
  }
}

// Blanks before the line ends are part of the expected text.
TEST(Help, ExactLines) {
  EXPECT_EQ(HelpText(),
            "\n"
            "           Vennick's Quipwall Version 0.01\n"
            "           -----------------------------\n"
            "\n"
            "/?   - This screen \n"
            "/B#  - Sets the locked baud rate to #, ex. quipwal.exe /B57600 \n"
            "/D?  - Path to where the Drop file is found, ex. quipwal.exe /Dc:\\bbs \n"
            "/L   - Local Mode \n"
            "/Nx  - x is the node number, ex. quipwal.exe /N1 \n"
            "/S   - Caller on standard input/output, ex. quipwal /S /D/home/bbs/node1 \n"
            "/P?  - Serial device of the caller's line, ex. quipwal /P/dev/ttyUSB0 \n"
            "/U   - Caller's terminal uses UTF-8, ex. quipwal /U /S /D/home/bbs/node1 \n"
            "\n"
            "quipwal --watch [DIR]  - Watch the door running in DIR (default: here), chat\n"
            "                         with and hang up its caller; Ctrl-] leaves it running,\n"
            "                         ex. quipwal --watch /var/lib/quipwal/node1 \n"
            "quipwal --nodes [DIR...] - One line for each door running in the DIRs (default:\n"
            "                         the directories under $QUIPWAL_HOME, else here) \n");
}
