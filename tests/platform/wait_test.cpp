#include "platform/wait.h"

#include <gtest/gtest.h>

#include "platform/signals.h"
#include "support/platform_fixture.h"

TEST_F(PlatformTest, TerminateEndsAnyWaitWithCodeZero) {
  SimulateSignalsForTest(false, true);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  AttachLine();
  EXPECT_EQ(RunToEnd([] { WaitForInput(1000); }), 0);
}

TEST_F(PlatformTest, HangupEndsALocalCallButIsCarrierLossWithACaller) {
  SimulateSignalsForTest(true, false);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  AttachLine();
  // With a line open the wait goes on; the key wait's carrier test ends the call.
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), -1);
}
