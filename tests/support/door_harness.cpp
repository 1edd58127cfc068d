/*
 * Readies a fresh door for each test and can switch it to a remote caller.
 */
#include "support/door_harness.h"

void DoorTest::SetUp() {
  PlatformTest::SetUp();
  DoorInitDefaults();
}

FakeLine& DoorTest::AttachCaller(bool ansi) {
  FakeLine& caller = AttachLine();
  door.localMode = false;
  door.ansiOn = ansi;
  door.graphicsMode = ansi ? kGraphicsAnsi : kGraphicsAscii;
  return caller;
}
