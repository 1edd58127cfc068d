// quipwal --watch DIR: the sysop's window on the door running in DIR.
//
// It connects to the door in DIR (by the socket's relative name, after
// changing into DIR), refuses a door whose socket is not this user's or
// root's (or, for root, DIR's owner's), and then is the door's local console
// on this terminal: the local console's terminal backend (the terminal taken
// only in the foreground, the renderer, the key decoder, the terminal given
// back at every end and on fatal signals) over a screen fed from the door's
// frames; the decoded keys go to the door. Ctrl-] detaches (the door goes
// on). When the door ends, one line names the node and why, and the exit
// code is 0; with no door there, one that does not answer within 5 s, or one
// already watched, a message and exit code 1.
#pragma once

#include <string>

// The detach key: Ctrl-], read before any decoding.
inline constexpr int kDetachByte = 0x1D;

int RunWatcher(const std::string& dir);
