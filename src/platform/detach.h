// Starting a program cut off from the call that ran us: for the door
// script's background work (sending kept posts), which must neither hold
// the caller's line open nor be ended with the call.
#pragma once

#include <string>
#include <vector>

// Becomes a session leader of its own (no controlling terminal, out of the
// caller's process group), closes every descriptor above standard error (the
// caller's socket among them, whatever its number), puts the signals the
// door or a shell left ignored back to their defaults and executes the
// program (looked up on PATH) with the arguments. Returns only when it cannot
// be executed, after a line on standard error that says why; the result is
// the system's errno.
int ExecDetached(const std::vector<std::string>& argv);
