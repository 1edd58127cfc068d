#include "doorkit/terminal/input.h"

#include <gtest/gtest.h>

#include "doorkit/supervision/caller_activity.h"
#include "doorkit/supervision/inactivity.h"
#include "doorkit/supervision/status_line.h"
#include "platform/door_end.h"
#include "support/door_harness.h"

namespace {

class InputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.localMode = true;
    door.statusLineOn = true;
    // Far longer than the 5-minute inactivity limit, so the time limit does not end the waits
    // tested here.
    door.timeLimitMinutes = 120;
    door.timeCheckOn = true;
    door.lowTimeMinutes = 1;
    MarkCallStart();
  }
  // Milliseconds since midnight, to compare with clock.Ms(): At(10, 5, 0) is 605 minutes, or
  // 36,300,000.
  std::int64_t At(int h, int m, int s) const { return ((h * 60LL + m) * 60 + s) * 1000; }
};

// The chat hooks capture nothing, so they report through globals. The 99 differs from the expected
// 0, so a hook that did not run is noticed.
int g_hookCalls = 0;
bool g_inChatDuringHook = false;
std::uint8_t g_innerKey = 99;

}  // namespace

TEST_F(InputTest, ExtendedKeyGivesZeroThenScanCodeEvenAfterCarrierLoss) {
  FakeLine& caller = AttachCaller();
  console.TypeScan(ScanCode::kF1);
  EXPECT_EQ(DoorGetChar(), 0);
  caller.carrier = false;
  EXPECT_EQ(DoorGetChar(), ScanCode::kF1);
  EXPECT_EQ(RunToEnd([] { DoorGetChar(); }), 0);
  EXPECT_EQ(console.messages.back(), "User Hung up!  Returning to BBS!");
  EXPECT_EQ(TheDoorEnd(), DoorEnd::kHungUp);
}

TEST_F(InputTest, AltCRunsTheChatAndTheWaitGoesOn) {
  g_hookCalls = 0;
  SetChatHandler([] {
    ++g_hookCalls;
    g_inChatDuringHook = DoorInChat();
  });
  console.TypeScan(ScanCode::kAltC);
  console.Type("x");
  EXPECT_EQ(DoorGetChar(), 'x');
  EXPECT_EQ(g_hookCalls, 1);
  EXPECT_TRUE(g_inChatDuringHook);
  EXPECT_FALSE(DoorInChat());
}

// A node list asked during the chat says so; afterwards the caller is back
// where the chat found them.
TEST_F(InputTest, TheStatusSaysChatWhileTheChatRuns) {
  static CallerActivity during = CallerActivity::kStarting;
  SetChatHandler([] { during = DoorWatchStatus().activity; });
  SetCallerActivity(CallerActivity::kWriting);
  console.TypeScan(ScanCode::kAltC);
  console.Type("x");
  EXPECT_EQ(DoorGetChar(), 'x');
  EXPECT_EQ(during, CallerActivity::kChat);
  EXPECT_EQ(TheCallerActivity(), CallerActivity::kWriting);
}

// With no chat registered Alt-C runs none, and the wait goes on.
TEST_F(InputTest, AltCWithoutAChatRunsNone) {
  SetChatHandler(nullptr);
  console.TypeScan(ScanCode::kAltC);
  console.Type("x");
  EXPECT_EQ(DoorGetChar(), 'x');
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(row).find("CHAT"), std::string::npos) << row;
}

TEST_F(InputTest, AltCInsideTheChatAsksItToEnd) {
  static bool endAsked = false;
  SetChatHandler([] {
    g_innerKey = DoorGetChar();
    endAsked = DoorChatEndRequested();
  });
  console.TypeScan(ScanCode::kAltC);
  console.TypeScan(ScanCode::kAltC);
  console.Type("z");
  EXPECT_EQ(DoorGetChar(), 'z');
  EXPECT_EQ(g_innerKey, 0);
  EXPECT_TRUE(endAsked);
  EXPECT_FALSE(DoorChatEndRequested());  // once the chat has returned
}

TEST_F(InputTest, AltHDropsDtrWaitsASecondThenTheCallEnds) {
  FakeLine& caller = AttachCaller();
  console.TypeScan(ScanCode::kAltH);
  std::int64_t before = clock.Ms();
  EXPECT_EQ(RunToEnd([] { DoorGetChar(); }), 0);
  EXPECT_EQ(caller.log.front(), "dtr");
  EXPECT_GE(clock.Ms() - before, 1000);
  EXPECT_EQ(console.messages.back(), "User Hung up!  Returning to BBS!");
  EXPECT_EQ(caller.sent, "");  // the hang-up message is local only
  // The message is the same as when the caller hangs up, so only the recorded reason tells the two
  // apart.
  EXPECT_EQ(TheDoorEnd(), DoorEnd::kSysopHangUp);
}

TEST_F(InputTest, Utf8CallersCharactersComeAsTheirCodePage437Bytes) {
  FakeLine& caller = AttachCaller();
  door.statusLineOn = false;
  door.utf8Caller = true;
  struct Case {
    const char* name;
    std::string sent;
    std::string keys;
  } cases[] = {
      {"ascii as it is", "aZ\r\x1b[D\x7f", "aZ\r\x1b[D\x7f"},
      {"letters", "é ü É", "\x82 \x81 \x90"},
      {"lines and blocks", "╔═╗░█", "\xC9\xCD\xBB\xB0\xDB"},
      {"no-break space", "\u00A0", "\xFF"},
      {"not in the table", "€À😀x", "x"},
      {"glyph of a control byte", "☺♪⌂x", "x"},
      {"ill-formed", "\xC3(\xFF\x80x", "(x"},
      {"overlong", "\xC1\xA9\xE0\x83\xA9x", "x"},
      {"surrogate", "\xED\xA0\x80x", "x"},
  };
  for (const Case& c : cases) {
    caller.Type(c.sent + "!");
    std::string keys;
    for (std::uint8_t k = DoorGetChar(); k != '!'; k = DoorGetChar()) {
      EXPECT_TRUE(DoorLastKeyRemote());
      keys += static_cast<char>(k);
    }
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST_F(InputTest, Utf8CallersCharacterSplitAcrossReadsIsJoined) {
  FakeLine& caller = AttachCaller();
  door.statusLineOn = false;
  door.utf8Caller = true;
  caller.Type("\xE2", clock.Ms() + 100);
  caller.Type("\x95", clock.Ms() + 1500);
  caller.Type("\x94", clock.Ms() + 2500);
  // E2 95 94 is ╔, 0xC9 in code page 437. The first two bytes have to be kept through more than a
  // second of waiting.
  EXPECT_EQ(DoorGetChar(), 0xC9);
  EXPECT_GE(clock.Ms(), 10 * 3600 * 1000 + 2500);
}

TEST_F(InputTest, WithoutUtf8TheCallersBytesComeAsTheyAre) {
  FakeLine& caller = AttachCaller();
  door.statusLineOn = false;
  caller.Type("é\xFF");
  EXPECT_EQ(DoorGetChar(), 0xC3);
  EXPECT_EQ(DoorGetChar(), 0xA9);
  EXPECT_EQ(DoorGetChar(), 0xFF);
}

TEST_F(InputTest, Utf8CallersHalfCharacterOrDroppedOneIsNoKeyReady) {
  FakeLine& caller = AttachCaller();
  door.statusLineOn = false;
  door.utf8Caller = true;
  caller.Type("\xC3");
  EXPECT_FALSE(DoorKeyReady());
  caller.Type("\xA9");
  // The check above already took in the C3, so it must be remembered for A9 to complete é, 0x82.
  EXPECT_TRUE(DoorKeyReady());
  EXPECT_EQ(DoorGetChar(), 0x82);
  caller.Type("€");
  EXPECT_FALSE(DoorKeyReady());
  // A line that has hung up is ready, so the next read finds the carrier gone.
  caller.carrier = false;
  EXPECT_TRUE(DoorKeyReady());
}

TEST_F(InputTest, CallersByteIsKeptWhenALocalKeyCameInTheSamePass) {
  FakeLine& caller = AttachCaller();
  caller.Type("r");
  console.Type("l");
  EXPECT_EQ(DoorGetChar(), 'l');
  EXPECT_FALSE(DoorLastKeyRemote());
  EXPECT_TRUE(DoorKeyReady());  // the held byte counts as waiting
  EXPECT_EQ(DoorGetChar(), 'r');
  EXPECT_TRUE(DoorLastKeyRemote());
}

TEST_F(InputTest, HeldCallersByteComesBeforeTheNextLocalKey) {
  FakeLine& caller = AttachCaller();
  caller.Type("r");
  console.Type("lm");
  EXPECT_EQ(DoorGetChar(), 'l');
  EXPECT_EQ(DoorGetChar(), 'r');
  EXPECT_TRUE(DoorLastKeyRemote());
  EXPECT_EQ(DoorGetChar(), 'm');
  EXPECT_FALSE(DoorLastKeyRemote());
}

TEST_F(InputTest, HeldCallersByteWaitsBehindAScanCode) {
  FakeLine& caller = AttachCaller();
  caller.Type("r");
  console.TypeScan(ScanCode::kUp);
  // An extended key is a pair, 0 and then its scan code; the held r must not come between the two.
  EXPECT_EQ(DoorGetChar(), 0);
  EXPECT_EQ(DoorGetChar(), ScanCode::kUp);
  EXPECT_EQ(DoorGetChar(), 'r');
}

TEST_F(InputTest, KeyReadyIgnoresAHeldScanCodeAndSeesAHangUp) {
  FakeLine& caller = AttachCaller();
  console.TypeScan(ScanCode::kUp);
  EXPECT_EQ(DoorGetChar(), 0);
  EXPECT_TRUE(DoorScanCodeWaiting());
  EXPECT_FALSE(DoorKeyReady());
  caller.carrier = false;
  EXPECT_TRUE(DoorKeyReady());
}

TEST_F(InputTest, HousekeepingEveryThousandPassesAcrossCalls) {
  // Frozen clock: only the pass count can bring the status line round once
  // the first pass has done its housekeeping for the call's minute.
  console.Type(std::string(1000, 'k'));
  DoorGetChar();
  door.statusNeedsFrame = true;
  for (int i = 0; i < 998; ++i) DoorGetChar();
  EXPECT_TRUE(door.statusNeedsFrame);  // 999 passes
  DoorGetChar();                       // the delivering pass counts too
  EXPECT_FALSE(door.statusNeedsFrame);
  door.statusNeedsFrame = true;
  console.Type("k");
  DoorGetChar();  // the count begins anew
  EXPECT_TRUE(door.statusNeedsFrame);
}

// Nothing typed: the wait sleeps from one minute of the call to the next (the
// status line's minutes, the time limit looked at with them) until the
// inactivity limit, and wakes for nothing in between; the minutes shown keep
// up. Started on a whole minute and in the middle of one.
TEST_F(InputTest, AnIdleWaitWakesForTheMinutesAndTheLimitOnly) {
  for (int startSecond : {0, 30}) {
    SCOPED_TRACE(startSecond);
    clock.Reset();
    SetUp();
    clock.Set(10, 0, startSecond);
    MarkCallStart();
    int waitsBefore = clock.waits;
    EXPECT_EQ(RunToEnd([] { DoorGetChar(); }), 0);
    EXPECT_EQ(TheDoorEnd(), DoorEnd::kInactivity);
    EXPECT_EQ(clock.Ms(), At(10, 5, startSecond));
    EXPECT_EQ(clock.waits - waitsBefore, 5);
    EXPECT_EQ(Row(25).substr(72, 7), "115mins");
  }
}

// A key at 2.5 minutes: the minutes shown have followed meanwhile, and the
// wait woke twice before it (the minutes), then for the key.
TEST_F(InputTest, TheStatusLineFollowsTheMinutesWhileTheWaitSleeps) {
  door.statusNeedsFrame = true;
  console.Type("k", clock.Ms() + 150 * 1000);
  EXPECT_EQ(DoorGetChar(), 'k');
  EXPECT_FALSE(door.statusNeedsFrame);
  EXPECT_EQ(Row(25).substr(72, 7), "118mins");
  EXPECT_LE(clock.waits, 3);
}

// Without the status line the wait still wakes at most once a minute, and
// the inactivity limit ends it on time.
TEST_F(InputTest, WithoutTheStatusLineTheWaitWakesAtMostOnceAMinute) {
  door.statusLineOn = false;
  door.inactivityMinutes = 3;
  int waitsBefore = clock.waits;
  std::int64_t start = clock.Ms();
  EXPECT_EQ(RunToEnd([] { DoorGetChar(); }), 0);
  EXPECT_EQ(clock.Ms() - start, 180 * 1000);
  EXPECT_EQ(clock.waits - waitsBefore, 3);
}

TEST_F(InputTest, InactivityEndsAtExactlyTheLimit) {
  FakeLine& caller = AttachCaller();
  clock.Set(10, 0, 0);
  EXPECT_EQ(RunToEnd([] { DoorGetChar(); }), 0);
  EXPECT_EQ(clock.Ms(), At(10, 5, 0));
  EXPECT_NE(caller.sent.find("No activity in "), std::string::npos);
  // A colour sequence stands between the number and the words, so the message is searched for in
  // two parts.
  EXPECT_NE(caller.sent.find("5\x1b[1;31m minutes - quitting!"), std::string::npos);
  EXPECT_EQ(TheDoorEnd(), DoorEnd::kInactivity);
}

TEST_F(InputTest, KeyJustBeforeTheLimitIsDeliveredAndTheNextWaitCountsAfresh) {
  clock.Set(10, 0, 0);
  console.Type("a", At(10, 4, 59));
  EXPECT_EQ(DoorGetChar(), 'a');
  // That is 299 seconds after the a, though nearly ten minutes after the start: the limit runs
  // from the last key.
  console.Type("b", At(10, 9, 58));
  EXPECT_EQ(DoorGetChar(), 'b');
}

TEST_F(InputTest, AWaitAcrossMidnightStillTimesOut) {
  clock.Set(23, 58, 0);
  MarkCallStart();
  std::int64_t start = clock.Ms();
  EXPECT_EQ(RunToEnd([] { DoorGetChar(); }), 0);
  EXPECT_EQ(clock.Ms() - start, 300 * 1000);
}

// The wall clock set back or forward while the door waits (a time server's
// correction, daylight saving): the inactivity limit still ends the wait
// exactly 5 minutes after it began, never sooner and never later.
TEST_F(InputTest, WallClockStepsDoNotMoveTheInactivityLimit) {
  for (std::int64_t step : {-3600 * 1000LL, -15 * 1000LL, 15 * 1000LL, 3600 * 1000LL}) {
    SCOPED_TRACE(step);
    // Undoes the wall-clock step of the previous round before the fixture marks a new call start.
    clock.Reset();
    SetUp();
    clock.Set(10, 59, 58);
    MarkActivity();
    clock.Advance(3000);
    clock.StepWall(step);
    // Together with the 3 seconds already passed this makes 299.99 seconds of real waiting,
    // whatever the wall clock shows.
    clock.Advance(300 * 1000 - 3000 - 10);
    CheckInactivity();  // 299.99 s: the call goes on
    clock.Advance(10);
    EXPECT_EQ(RunToEnd([] { CheckInactivity(); }), 0);
    EXPECT_EQ(IdleSeconds(), 300);
  }
}
