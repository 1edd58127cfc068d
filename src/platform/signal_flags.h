// The flags the signal handlers set (signals.h says what each signal means).
// They are globals because a handler can reach nothing else; signals.cpp
// alone acts on them, through the functions of signals.h. Outside it only
// the tests' fakes (tests/support) write them, as the signals would.
#pragma once

#include <signal.h>

struct SignalFlags {
  volatile sig_atomic_t hangup = 0;
  volatile sig_atomic_t terminate = 0;  // the first ending signal's number
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
};

extern SignalFlags g_signalFlags;
