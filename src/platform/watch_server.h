// The door's side of watching: a sysop anywhere on the machine can connect
// to the door's socket (watch_socket.h) with quipwal --watch and become its
// local console, or ask for the node's status (quipwal --nodes).
//
// StartWatch puts a console backend in front of the one in force: the local
// screen is painted on both (the watcher gets a full screen at connect, then
// only what changed, and nothing while nothing changes), and the watcher's
// keys are local keys, taken after the real keyboard's. The listening socket
// and the watcher's connection join the waits' one poll (WaitFds), so with
// no watcher there is no extra wake-up and no extra system call.
//
// At most one watcher; a second is told "already watched" and closed. A
// status request is answered and closed. A peer that is neither this user
// nor root (nor, for a door run as root, the node directory's owner) is
// closed at once and logged. Sends never block: what the socket
// does not take waits in a buffer, and a watcher with more than
// kWatchMaxUnsent bytes unsent is dropped (logged). A bad frame closes that
// connection only. The socket is removed at the door's end, on a fatal
// signal and at exit, and only while it is still the one this door made.
#pragma once

#include <cstddef>
#include <string_view>

#include "pure/watch_protocol.h"

inline constexpr std::size_t kWatchMaxUnsent = 256 * 1024;

// The status a status request is answered with (the kit knows the call).
using WatchStatusSource = WatchStatus (*)();
void SetWatchStatusSource(WatchStatusSource source);

// Nothing listens until the program enables watching (so tests of other
// parts make no socket).
void EnableWatch(bool on);

// Listens for watchers (once the node is known). A socket another door
// answers on (or took over from this one before it listened), or none that
// can be made, leaves the door unwatched, with a sysop message saying why.
void StartWatch(int node);
// StartWatch at the next flush of the screens (FlushScreens, wait.h, calls
// StartAskedWatch once the caller has the screen): no socket is made before
// the caller's first byte, and a watcher who comes is sent the whole screen.
void StartWatchAfterNextFlush(int node);
void StartAskedWatch();
bool WatchListening();
bool WatcherConnected();

// The door's end: the end line (as the door log has it) goes to the
// watcher, every connection is closed, the socket removed and the console
// backend in force before StartWatch put back.
void EndWatch(std::string_view endLine);
