// Chooses and opens the backend for the caller's line from the door's state.
//
// Order: /S (standard input/output) first; then a DOOR32.SYS handle (comm
// type 1 or above: an inherited terminal or socket descriptor); else the
// serial device of the drop file's port (/P names it, else /dev/ttyS<port>).
// The caller's descriptors are then kept away from the local console.
#pragma once

#include <memory>

#include "platform/comm.h"

// nullptr when the device cannot be opened or the descriptor is not usable.
std::unique_ptr<CommLine> OpenCallerLine();
