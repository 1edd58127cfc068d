#include "platform/wait.h"

#include <gtest/gtest.h>

#include "platform/signals.h"
#include "support/door_harness.h"

TEST_F(DoorTest, TerminateEndsAnyWaitWithCodeZero) {
  SimulateSignalsForTest(false, true);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  AttachCaller();
  EXPECT_EQ(RunToEnd([] { WaitForInput(1000); }), 0);
}

TEST_F(DoorTest, HangupEndsALocalCallButIsCarrierLossWithACaller) {
  SimulateSignalsForTest(true, false);
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), 0);
  AttachCaller();
  // With a line open the wait goes on; the key wait's carrier test ends the call.
  EXPECT_EQ(RunToEnd([] { WaitMs(40); }), -1);
}
