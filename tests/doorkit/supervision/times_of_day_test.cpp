#include "doorkit/supervision/times_of_day.h"

#include <gtest/gtest.h>

#include "doorkit/supervision/inactivity.h"
#include "doorkit/supervision/status_line.h"
#include "platform/wait.h"
#include "support/door_harness.h"

namespace {

using TimesOfDayTest = DoorTest;

// Before the time zone is known the fields wait; once the first screen is
// out they are the local times of day of the moments they were marked at,
// not of that later moment. The limits count from the marks all along.
TEST_F(TimesOfDayTest, FilledAfterTheFirstScreenWithTheTimesTheyWereMarkedAt) {
  clock.Set(9, 59, 58);
  clock.zoneKnown = false;
  MarkCallStart();
  clock.Advance(1500);
  MarkActivity();
  clock.Advance(62000);
  EXPECT_EQ(MinutesUsed(), 1);
  EXPECT_EQ(IdleSeconds(), 62);

  clock.zoneKnown = true;
  FlushScreens();
  EXPECT_EQ(door.startHour, 9);
  EXPECT_EQ(door.startMinute, 59);
  EXPECT_EQ(door.startSecond, 58);
  EXPECT_EQ(door.lastActivitySeconds, 9 * 3600 + 59 * 60 + 59);

  // Known now: a new mark fills its field at once, and a later screen
  // leaves it alone.
  MarkActivity();
  EXPECT_EQ(door.lastActivitySeconds, 10 * 3600 + 1 * 60 + 1);
  clock.Advance(5000);
  FlushScreens();
  EXPECT_EQ(door.lastActivitySeconds, 10 * 3600 + 1 * 60 + 1);
}

}  // namespace
