/*
 * Checks that LineRateOf keeps a rate it knows, such as 9600 or 57600, and sends other values up
 * to 38400 to 38400 and those above to 115200.
 */
#include "pure/baud_rate.h"

#include <gtest/gtest.h>

namespace {

TEST(LineRate, Table) {
  struct Case {
    std::uint16_t baudRate;
    int rate;
  };
  const Case cases[] = {
      {300, 300},      {600, 600},      {1200, 1200},    {2400, 2400},   {4800, 4800},
      {9600, 9600},    {19200, 19200},  {38400, 38400},  {0, 38400},     {14400, 38400},
      {28800, 38400},  {301, 38400},    {38401, 115200}, {57600, 57600}, {49664, 115200},
      {65535, 115200}, {57601, 115200},
  };
  for (const Case& c : cases) EXPECT_EQ(LineRateOf(c.baudRate), c.rate) << c.baudRate;
}

}  // namespace
