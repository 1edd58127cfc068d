// Chooses and opens the backend for the caller's line from the door's state.
#pragma once

#include <memory>

#include "platform/comm.h"

// nullptr when the device cannot be opened or the descriptor is not usable.
std::unique_ptr<CommLine> OpenCallerLine();
