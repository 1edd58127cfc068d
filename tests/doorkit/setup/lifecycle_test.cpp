#include "doorkit/setup/lifecycle.h"

#include <gtest/gtest.h>

#include "doorkit/setup/setup_fixture.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"

namespace {
const std::string E = "\x1b";
}

// A door used in every way comes back as at program start, the state the
// ANSI interpreter and the key wait keep for themselves included.
TEST_F(DoorTest, InitDefaultsIsAFreshDoor) {
  FakeLine& caller = AttachCaller();
  door.commPort = 4;
  door.configFileName = "quipwal.cfg";
  door.statusFore = 2;
  door.inactivityMinutes = 1;
  door.statusLineOn = false;
  LocalPut("\x1b[1;31m\x1b[3;4s\x1b[12");  // colours changed, a sequence left open
  // The key wait used: a caller's byte held behind the sysop's key, a scan
  // code still to come, a chat of the application's own.
  caller.Type("r");
  console.TypeScan(ScanCode::kF1);
  EXPECT_EQ(DoorGetChar(), 0);
  EXPECT_TRUE(DoorScanCodeWaiting());
  SetChatHandler([] {});
  clock.Set(11, 30, 0);

  DoorInitDefaults();
  EXPECT_EQ(door.configFileName, "door.cfg");
  EXPECT_EQ(door.commPort, 1);
  EXPECT_EQ(door.statusFore, 14);
  EXPECT_EQ(door.statusBack, 5);
  EXPECT_TRUE(door.statusLineOn);
  EXPECT_EQ(door.inactivityMinutes, 5);
  EXPECT_FALSE(door.localMode);
  EXPECT_FALSE(door.ansiOn);
  EXPECT_EQ(ConAttr(), 0x0F);  // white on black locally
  // The interpreter as at the start: no sequence open, its colours white on
  // black (bold alone leaves them so), not the red it was left with.
  ConMoveCursor(1, 1);
  LocalPut("\x1b[1mA");
  EXPECT_EQ(TheScreen().at(1, 1).ch, 'A');
  EXPECT_EQ(TheScreen().at(1, 1).attr, 0x0F);
  // The key wait as at the start: no scan code waits, no caller's byte is
  // held, its first pass does the housekeeping (the status line), and Alt-C
  // runs the kit's chat.
  EXPECT_FALSE(DoorScanCodeWaiting());
  EXPECT_FALSE(DoorKeyReady());
  door.statusNeedsFrame = true;
  console.TypeScan(ScanCode::kAltC);
  console.Type(E + "x");
  EXPECT_EQ(DoorGetChar(), 'x');
  EXPECT_FALSE(door.statusNeedsFrame);
  bool chatShown = false;
  for (int row = 1; row <= 25; ++row)
    chatShown = chatShown || Row(row).find("You are now in CHAT") != std::string::npos;
  EXPECT_TRUE(chatShown);
}

TEST_F(SetupTest, CommPortGoesFromItsStartValueToDoorStartsAndTheDropFiles) {
  EXPECT_EQ(door.commPort, 1);
  dir.Write("quipwal.cfg", CrLf({"BBS", "Sam Sysop", "LOCAL", "0"}));
  ScopedChdir in(dir.dir());
  door.configFileName = "quipwal.cfg";
  door.statusLineOn = false;
  console.Type("\r");
  DoorStart();
  SetExitProcedure(nullptr);
  // DoorStart's 0, then the local logon's port 0 counted from 0.
  EXPECT_EQ(door.commPort, -1);
}

TEST_F(SetupTest, ExitHandlerRunsOnceAfterStartAndNeverBefore) {
  dir.Write("quipwal.cfg", CrLf({"BBS", "Sam Sysop", "LOCAL", "0"}));
  ScopedChdir in(dir.dir());
  door.configFileName = "quipwal.cfg";
  EXPECT_EQ(RunToEnd([] { ExitProgram(1); }), 1);
  EXPECT_EQ(console.normalCursors, 0);

  EXPECT_EQ(RunToEnd([] {
              DoorStart();
              ExitProgram(0);
            }),
            0);
  EXPECT_EQ(console.normalCursors, 1);
  // Once: a later end finds no procedure left to run.
  EXPECT_EQ(RunToEnd([] { ExitProgram(2); }), 2);
  EXPECT_EQ(console.normalCursors, 1);
}

TEST_F(DoorTest, ExitHandlerResetsTheCallerOnlyWithCarrier) {
  FakeLine& caller = AttachCaller();
  SetExitProcedure(DoorExitHandler);
  EXPECT_EQ(RunToEnd([] { ExitProgram(0); }), 0);
  EXPECT_EQ(caller.sent, E + "[0m");
  EXPECT_EQ(caller.log, (std::vector<std::string>{"flush", "deinit"}));
  EXPECT_EQ(TheCommLine(), nullptr);
  EXPECT_EQ(ConAttr() & 0x7F, 0x07);
}

TEST_F(DoorTest, ExitHandlerPurgesWithoutCarrier) {
  FakeLine& caller = AttachCaller();
  caller.carrier = false;
  SetExitProcedure(DoorExitHandler);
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
  // Searching backwards from position 0 can match only at the start of a row, so text further
  // along does not count.
  for (int row = 1; row <= 25 && !found; ++row)
    if (Row(row).rfind("Something broke", 0) == 0) {
      found = true;
      EXPECT_EQ(AttrAt(1, row) & 0x0F, 12);
    }
  EXPECT_TRUE(found);
}

TEST_F(SetupTest, EndDuringConfigurationRunsTheHandlerInLocalMode) {
  ScopedChdir in(dir.dir());  // no configuration file here
  door.configFileName = "quipwal.cfg";
  EXPECT_EQ(RunToEnd([] { DoorStart(); }), 1);
  EXPECT_EQ(console.normalCursors, 1);
  // Local mode is already set before the configuration is read, so a handler that runs this early
  // has no caller to deal with.
  EXPECT_TRUE(door.localMode);
}

// DORINFO1.DEF on COM0 runs locally, so each case reaches the end of DoorStart.
TEST_F(SetupTest, StartInvariants) {
  struct Case {
    const char* graphics;
    const char* minutes;
    std::int16_t limit;
    bool ansi;
    std::uint8_t fore;
  } cases[] = {
      {"0", "1500", 999, false, 7},
      {"1", "-5", -5, true, 14},
      {"2", "999", 999, true, 14},
      {"x", "30", 30, false, 7},
  };
  dir.Write("quipwal.cfg", CrLf({"BBS", "Sam Sysop", "DORINFO.DEF", "0"}));
  ScopedChdir in(dir.dir());
  for (const Case& c : cases) {
    dir.Write("DORINFO0.DEF", CrLf({"BBS", "SAM", "SYSOP", "COM0", "0 BAUD", "", "Jo", "Bloggs",
                                    "Here", c.graphics, "10", c.minutes}));
    door = DoorState{};
    DoorInitDefaults();
    door.configFileName = "quipwal.cfg";
    SetArgs({"/N0"});
    door.statusLineOn = false;
    DoorStart();
    SetExitProcedure(nullptr);
    EXPECT_EQ(door.nodeNumber, 1) << c.graphics;
    EXPECT_EQ(door.timeLimitMinutes, c.limit) << c.minutes;
    EXPECT_EQ(door.ansiOn, c.ansi) << c.graphics;
    EXPECT_EQ(door.ansiOn, door.graphicsMode >= 3) << c.graphics;
    EXPECT_EQ(door.curFore, c.fore) << c.graphics;
    EXPECT_EQ(door.userFirstName, "JO");
    EXPECT_EQ(door.userLastName, "bloggs");
    EXPECT_TRUE(door.localMode);
    EXPECT_EQ(TheScreen().winBottom, 24);
  }
}
