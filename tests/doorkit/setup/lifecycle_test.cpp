#include "doorkit/setup/lifecycle.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/door_harness.h"

namespace {
const std::string E = "\x1b";
}

TEST_F(DoorTest, ExitHandlerRunsOnceAfterStartAndNeverBefore) {
  door.statusLineOn = false;  // no time limit check: the end is ours
  EXPECT_EQ(RunToEnd([] { ExitProgram(1); }), 1);
  EXPECT_EQ(console.normalCursors, 0);

  EXPECT_EQ(RunToEnd([] {
              DoorStart();
              ExitProgram(0);
            }),
            0);
  EXPECT_EQ(console.normalCursors, 1);
  EXPECT_EQ(ExitProcSlot(), nullptr);
}

TEST_F(DoorTest, ExitHandlerHandsOnToTheProcedureItReplaced) {
  static int earlier = 0;
  earlier = 0;
  ExitProcSlot() = [] { ++earlier; };
  door.statusLineOn = false;
  EXPECT_EQ(RunToEnd([] {
              DoorStart();
              ExitProgram(0);
            }),
            0);
  EXPECT_EQ(earlier, 1);
  EXPECT_EQ(console.normalCursors, 1);
}

TEST_F(DoorTest, ExitHandlerResetsTheCallerOnlyWithCarrier) {
  FakeLine& caller = AttachCaller();
  ExitProcSlot() = DoorExitHandler;
  EXPECT_EQ(RunToEnd([] { ExitProgram(0); }), 0);
  EXPECT_EQ(caller.sent, E + "[0m");
  EXPECT_EQ(caller.log, (std::vector<std::string>{"flush", "deinit"}));
  EXPECT_EQ(TheCommLine(), nullptr);
  EXPECT_EQ(ConAttr() & 0x7F, 0x07);
}

TEST_F(DoorTest, ExitHandlerPurgesWithoutCarrier) {
  FakeLine& caller = AttachCaller();
  caller.carrier = false;
  ExitProcSlot() = DoorExitHandler;
  EXPECT_EQ(RunToEnd([] { ExitProgram(0); }), 0);
  EXPECT_EQ(caller.sent, "");
  EXPECT_EQ(caller.log, (std::vector<std::string>{"purge", "deinit"}));
}

TEST_F(DoorTest, FatalShowsTheMessageLocallyBeepsAndEndsWithOne) {
  FakeLine& caller = AttachCaller();
  std::int64_t before = clock.Ms();
  EXPECT_EQ(RunToEnd([] { DoorFatal("Something broke"); }), 1);
  EXPECT_EQ(console.messages, (std::vector<std::string>{"Something broke"}));
  EXPECT_EQ(caller.sent, "");
  EXPECT_EQ(console.bellsSounded, 4);
  EXPECT_EQ(clock.Ms() - before, 1400);
  // The message is in light red on the local screen.
  bool found = false;
  for (int row = 1; row <= 25 && !found; ++row)
    if (Row(row).rfind("Something broke", 0) == 0) {
      found = true;
      EXPECT_EQ(AttrAt(1, row) & 0x0F, 12);
    }
  EXPECT_TRUE(found);
}

