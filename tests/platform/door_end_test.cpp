/*
 * Checks which reason for the door's ending is kept when several are reported in turn. SetDoorEnd
 * feeds a state that outlasts the call, TheDoorEnd and DoorEndDetail read it back, and
 * ResetDoorEnd clears it, so a case has to reset before it starts.
 */
#include "platform/door_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<DoorEnd> decided;  // in order
  DoorEnd holds;
};

// The first end decided holds; a declined one-liner gives way to any later
// end but a quit, which it names.
TEST(DoorEnd, TheFirstEndHolds) {
  const Case cases[] = {
      {"nothing", {}, DoorEnd::kNone},
      {"quit", {DoorEnd::kQuit}, DoorEnd::kQuit},
      {"a hang-up, then the signal the host sends after it",
       {DoorEnd::kHungUp, DoorEnd::kSignal},
       DoorEnd::kHungUp},
      {"out of time, then a file error in the exit procedure",
       {DoorEnd::kOutOfTime, DoorEnd::kFileError},
       DoorEnd::kOutOfTime},
      {"declined, then quit", {DoorEnd::kDeclined, DoorEnd::kQuit}, DoorEnd::kDeclined},
      {"declined, then posted", {DoorEnd::kDeclined, DoorEnd::kPosted}, DoorEnd::kPosted},
      {"declined, then hung up", {DoorEnd::kDeclined, DoorEnd::kHungUp}, DoorEnd::kHungUp},
      {"declined twice, then quit",
       {DoorEnd::kDeclined, DoorEnd::kDeclined, DoorEnd::kQuit},
       DoorEnd::kDeclined},
  };
  for (const Case& c : cases) {
    // Without this, the end held from the previous row could win over this row's.
    ResetDoorEnd();
    for (DoorEnd end : c.decided) SetDoorEnd(end);
    EXPECT_EQ(TheDoorEnd(), c.holds) << c.name;
  }
  ResetDoorEnd();
}

TEST(DoorEnd, DetailGoesWithTheEndThatHolds) {
  ResetDoorEnd();
  SetDoorEnd(DoorEnd::kPosted, "hello");
  // The signal comes second and is dropped together with its detail, so "hello" stays.
  SetDoorEnd(DoorEnd::kSignal, "SIGTERM");
  EXPECT_EQ(DoorEndDetail(), "hello");
  EXPECT_EQ(DoorEndText(TheDoorEnd()), "posted");
  ResetDoorEnd();
  EXPECT_EQ(DoorEndDetail(), "");
  // The text belongs to the value passed in, not to the end held, which was just cleared.
  EXPECT_EQ(DoorEndText(DoorEnd::kSysopHangUp), "sysop hang-up");
}

}  // namespace
