// The caller's line rate: the drop file's 16-bit figure mapped onto the rates
// a serial port is driven at. Pure; the serial backend turns the result into
// a termios speed.
#pragma once

#include <cstdint>

// 300 ... 19200 as given; 57600 as given; any other figure up to 38400 (0
// included) is 38400; anything above 38400 is 115200 (which the drop files
// hold as its low 16 bits, 49664).
int LineRateOf(std::uint16_t baudRate);
