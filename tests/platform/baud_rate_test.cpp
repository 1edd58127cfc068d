/*
 * Checks the way from a 16-bit baud value to a line rate and on to the termios speed constant.
 */
#include "platform/baud_rate.h"

#include <gtest/gtest.h>
#include <termios.h>

#include "platform/serial_line.h"

namespace {

TEST(LineRate, Table) {
  struct Case {
    std::uint16_t baudRate;
    int rate;
    speed_t speed;
  };
  // Values without a rate of their own split at 38400: 301 and 14400 give 38400, 38401 and 49664
  // give 115200. 0 counts as 38400.
  const Case cases[] = {
      {300, 300, B300},         {600, 600, B600},         {1200, 1200, B1200},
      {2400, 2400, B2400},      {4800, 4800, B4800},      {9600, 9600, B9600},
      {19200, 19200, B19200},   {38400, 38400, B38400},   {0, 38400, B38400},
      {14400, 38400, B38400},   {28800, 38400, B38400},   {301, 38400, B38400},
      {38401, 115200, B115200}, {57600, 57600, B57600},   {49664, 115200, B115200},
      {65535, 115200, B115200}, {57601, 115200, B115200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineRateOf(c.baudRate), c.rate) << c.baudRate;
    EXPECT_EQ(TermiosSpeedOf(LineRateOf(c.baudRate)), c.speed) << c.baudRate;
  }
}

}  // namespace
