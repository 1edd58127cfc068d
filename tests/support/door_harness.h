// The fixture for tests of the door kit and the application: the platform
// fakes (see platform_fixture.h) and a fresh door for every test.
#pragma once

#include "doorkit/setup/door_state.h"
#include "doorkit/setup/lifecycle.h"
#include "support/platform_fixture.h"

class DoorTest : public PlatformTest {
 protected:
  // Fakes in place, then DoorInitDefaults: the door as at program start.
  void SetUp() override;

  // A remote caller on the fake line (ANSI on, not local mode).
  FakeLine& AttachCaller(bool ansi = true);
};
