// The two programs that talk to a running door's watch socket
// (watch_server.h): the sysop's watcher and the node list.
//
// quipwal --watch DIR connects to the door in DIR (by the socket's relative
// name, after changing into DIR), refuses a door whose socket is not this
// user's or root's (or, for root, DIR's owner's), and then is the door's local
// console on this terminal:
// the local console's terminal backend (the terminal taken only in the
// foreground, the renderer, the key decoder, the terminal given back at every
// end and on fatal signals) over a screen fed from the door's frames; the
// decoded keys go to the door. Ctrl-] detaches (the door goes on). When the
// door ends, one line names the node and why, and the exit code is 0; with
// no door there, one that does not answer within 5 s, or one already
// watched, a message and exit code 1.
//
// quipwal --nodes DIR... asks every door for its status at once and prints
// one line for each directory: the door's status, or why there is none (no
// socket, one left by a door that ended, a door that does not answer within
// 5 s); a directory it cannot look into is named on standard error and makes
// the exit code 1. Neither program waits longer than 5 s for a door to answer.
#pragma once

#include <string>
#include <vector>

// The detach key: Ctrl-], read before any decoding.
inline constexpr int kDetachByte = 0x1D;

int RunWatcher(const std::string& dir);
// dirs empty: every directory directly under $QUIPWAL_HOME, else under the
// current directory.
int RunNodeList(const std::vector<std::string>& dirs);
