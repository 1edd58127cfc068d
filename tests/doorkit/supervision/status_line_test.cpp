#include "doorkit/supervision/status_line.h"

#include <gtest/gtest.h>

#include "platform/door_end.h"
#include "support/door_harness.h"

namespace {

class StatusLineTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    clock.Set(10, 0, 0);
    MarkCallStart();
    door.nodeNumber = 3;
    door.userName = "Jane Caller";
    door.timeLimitMinutes = 5;
    door.timeCheckOn = true;
    door.lowTimeMinutes = 1;
    door.statusNeedsFrame = true;
  }
  std::string Minutes() const { return Row(25).substr(72, 7); }
};

}  // namespace

TEST_F(StatusLineTest, LayoutAndColours) {
  DrawStatusLine();
  std::string row = Row(25);
  EXPECT_EQ(row.substr(0, 8), " Node #3");
  EXPECT_EQ(static_cast<std::uint8_t>(row[9]), 250);
  EXPECT_EQ(row.substr(11, 11), "Jane Caller");
  EXPECT_EQ(row.substr(42, 3), " \xFA ");
  EXPECT_EQ(row.substr(45, 13), "ALT-C to Chat");
  EXPECT_EQ(row.substr(58, 3), " \xFA ");
  EXPECT_EQ(row.substr(61, 10), "Time Left:");
  EXPECT_EQ(Minutes(), "5  mins");
  EXPECT_EQ(AttrAt(1, 25), 0x5E);
  EXPECT_EQ(AttrAt(10, 25), 0x53);
  EXPECT_EQ(AttrAt(44, 25), 0x53);
  EXPECT_EQ(AttrAt(80, 25), 0x5E);
  EXPECT_FALSE(door.statusNeedsFrame);
}

TEST_F(StatusLineTest, LongNamesShowTheir31FirstCharactersOnly) {
  for (std::size_t length : {31, 40, 60, 61, 69, 70, 255}) {
    SCOPED_TRACE(length);
    ModelReset(TheScreen());
    door.userName = std::string(length, 'N');
    door.statusNeedsFrame = true;
    DrawStatusLine();
    const std::string row = Row(25);
    EXPECT_EQ(row.substr(11, 31), std::string(31, 'N'));
    EXPECT_EQ(row.substr(42, 37), " \xFA ALT-C to Chat \xFA Time Left: 5  mins");
    EXPECT_EQ(row[79], ' ');
    EXPECT_EQ(Row(24), std::string(80, ' '));
    // Later refreshes keep it so.
    DrawStatusLine();
    EXPECT_EQ(Row(25), row);
  }
}

TEST_F(StatusLineTest, MinutesFieldForms) {
  struct Case {
    int limit;
    const char* shown;
  } cases[] = {{9, "9  mins"}, {45, "45 mins"}, {120, "120mins"}, {999, "999mins"}};
  for (const Case& c : cases) {
    door.timeLimitMinutes = static_cast<std::int16_t>(c.limit);
    DrawStatusLine();
    EXPECT_EQ(Minutes(), c.shown) << c.limit;
  }
  door.timeLimitMinutes = 1000;  // out of range: the field keeps what it showed
  DrawStatusLine();
  EXPECT_EQ(Minutes(), "999mins");
}

TEST_F(StatusLineTest, RefreshTouchesOnlyTheMinutesField) {
  DrawStatusLine();
  for (int c = 1; c <= 80; ++c) TheScreen().at(c, 25).ch = '#';
  DrawStatusLine();
  std::string row = Row(25);
  EXPECT_EQ(row.substr(0, 72), std::string(72, '#'));
  EXPECT_EQ(row.substr(72, 7), "5  mins");
  EXPECT_EQ(row[79], '#');
}

TEST_F(StatusLineTest, TimeRunsOutAtZeroMinutesLeft) {
  FakeLine& caller = AttachCaller();
  DrawStatusLine();
  clock.Set(10, 4, 59);
  DrawStatusLine();
  EXPECT_EQ(Minutes(), "1  mins");
  clock.Set(10, 5, 0);
  EXPECT_EQ(RunToEnd([] { DrawStatusLine(); }), 0);
  EXPECT_EQ(Minutes(), "0  mins");
  EXPECT_EQ(console.messages.back(), "You ran out of time!");
  EXPECT_EQ(caller.sent, "\r\n");  // the caller gets only the line end
  EXPECT_EQ(console.normalCursors, 1);
  EXPECT_EQ(TheDoorEnd(), DoorEnd::kOutOfTime);
}

// Minutes used as the times of day give them, now on the monotonic clock: the
// same minutes for a clock that runs normally, midnight included.
TEST_F(StatusLineTest, MinutesUsedAsTheTimesOfDayGiveThem) {
  struct Case {
    int sh, sm, ss, hundredths;  // start (hundredths into its second)
    int nh, nm, ns;              // now
    int minutes;
  } cases[] = {
      {23, 50, 0, 0, 0, 10, 30, 20}, {10, 0, 0, 0, 10, 59, 59, 59}, {10, 0, 0, 0, 11, 0, 0, 60},
      {10, 0, 0, 99, 10, 0, 59, 0},  {10, 0, 0, 99, 10, 1, 0, 1},   {23, 59, 59, 50, 0, 0, 59, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sh << ":" << c.sm << ":" << c.ss << " to " << c.nh << ":"
                                    << c.nm << ":" << c.ns);
    clock.Set(c.sh, c.sm, c.ss);
    clock.Advance(c.hundredths * 10);
    MarkCallStart();
    clock.Set(c.nh, c.nm, c.ns);
    EXPECT_EQ(MinutesUsed(), c.minutes);
  }
}

// The wall clock set back or forward during the call: the time limit still
// ends it exactly when its minutes are used up (no free time, none taken),
// and a step back across an hour no longer ends it at once.
TEST_F(StatusLineTest, WallClockStepsGiveNoTimeAndTakeNone) {
  for (std::int64_t step : {-15 * 1000LL, -3600 * 1000LL, 2 * 3600 * 1000LL}) {
    SCOPED_TRACE(step);
    clock.Reset();
    SetUp();
    clock.Set(11, 0, 1);
    MarkCallStart();
    AttachCaller();
    DrawStatusLine();
    clock.Advance(3000);
    clock.StepWall(step);  // -15 s: 10:59:49, before the hour the call began in
    DrawStatusLine();
    EXPECT_EQ(Minutes(), "5  mins");
    clock.Advance(5 * 60 * 1000 - 3000 - 10);
    DrawStatusLine();
    EXPECT_EQ(Minutes(), "1  mins");
    clock.Advance(10);
    EXPECT_EQ(RunToEnd([] { DrawStatusLine(); }), 0);
    EXPECT_EQ(console.messages.back(), "You ran out of time!");
  }
}

TEST_F(StatusLineTest, OwnOutOfTimeMessageReachesTheCaller) {
  FakeLine& caller = AttachCaller(false);
  door.timeLimitMinutes = 0;
  door.outOfTimeMessage = "Bye|CR";
  EXPECT_EQ(RunToEnd([] { DrawStatusLine(); }), 0);
  EXPECT_EQ(caller.sent, "Bye\r\n\r\n\r\n");
}

TEST_F(StatusLineTest, NoLimitWithTimeCheckOff) {
  door.timeLimitMinutes = -5;
  door.timeCheckOn = false;
  DrawStatusLine();
  EXPECT_EQ(Minutes(), "       ");
}
