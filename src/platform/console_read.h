// The local keyboard's reads that wait: the sysop's local logon reads a
// line, and the key wait reads the key it has seen waiting. Waiting paints
// the local screen first (see wait.h), so what is typed shows at once.
#pragma once

#include <cstdint>
#include <string>

// Waits for a key byte; returns 0 at once when the keyboard is gone.
std::uint8_t ConReadKey();
// Echoed, with backspace editing, at most 126 bytes; Enter ends. Extended
// keys and other control keys are ignored.
std::string ConReadLine();
