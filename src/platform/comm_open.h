// Chooses and opens the backend for the caller's line from a request that
// the door kit fills in from its state.
//
// Order: /S (standard input/output) first; then a DOOR32.SYS handle (comm
// type 1 or above: an inherited terminal or socket descriptor); else the
// serial device of the drop file's port (/P names it, else /dev/ttyS<port>).
// The caller's descriptors are then kept away from the local console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/comm_line.h"

struct CallerLineRequest {
  bool localMode = true;         // no caller: nothing is opened
  bool stdioLine = false;        // /S: standard input and output are the line
  std::int32_t commType = -1;    // DOOR32.SYS comm type: 1 serial, 2 telnet; -1 none
  std::int32_t commHandle = -1;  // DOOR32.SYS descriptor
  std::int16_t commPort = 0;     // serial port counted from 0 (/dev/ttyS<port>); -1 none
  std::uint16_t baudRate = 0;    // the drop file's rate
  std::string serialDevice;      // /P: a serial device path instead of the port's
};

// nullptr when the device cannot be opened or the descriptor is not usable.
std::unique_ptr<CommLine> OpenCallerLine(const CallerLineRequest& request);
