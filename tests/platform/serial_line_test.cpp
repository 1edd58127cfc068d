/*
 * Checks that TermiosSpeedOf turns each of ten line rates, 300 to 115200, into its termios
 * constant; a failure prints the rate at fault.
 */
#include "platform/serial_line.h"

#include <gtest/gtest.h>
#include <termios.h>

namespace {

TEST(SerialLine, TermiosSpeedOfEveryLineRate) {
  struct Case {
    int rate;
    speed_t speed;
  };
  const Case cases[] = {
      {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const Case& c : cases) EXPECT_EQ(TermiosSpeedOf(c.rate), c.speed) << c.rate;
}

}  // namespace
