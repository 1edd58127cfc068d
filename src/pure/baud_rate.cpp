/*
 * Passes exact rates through and sorts the rest around 38400, so 14400 becomes 38400.
 */
#include "pure/baud_rate.h"

int LineRateOf(std::uint16_t baudRate) {
  switch (baudRate) {
    case 300:
    case 600:
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200:
    case 57600:
      return baudRate;
    default:
      return baudRate <= 38400 ? 38400 : 115200;
  }
}
