// The door log: one line per event appended to quipwal.log in the working
// directory (the node directory), so that a sysop can see afterwards what a
// call did and why it ended, whatever host ran the door:
//   2026-12-24 13:45:07 node 1: <event>
// The time is the local time when the line is written (the first line's:
// when it was given); the node is "?" until the door knows it. The file is created with mode 0600
// (it names callers and their one-liners), the directory owner's under root (file_owner.h); once
// it has reached 1 MB it is renamed to quipwal.log.1 (one generation kept) and a new one is begun,
// once even when two doors share the directory. A rename that fails is told in the log once and
// the log goes on growing.
//
// Writing never ends or delays the door: every failure is ignored, a FIFO or
// other non-regular file at the name is left alone, and nothing is written
// until the program enables the log (so tests of other parts leave no file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kDoorLogName[] = "quipwal.log";
inline constexpr char kDoorLogOldName[] = "quipwal.log.1";
inline constexpr std::size_t kDoorLogRotateBytes = 1024 * 1024;

// Turns the log on (the program does this at start) or off.
void EnableDoorLog(bool on);

// The node number written on later lines; 0 writes "?".
void SetDoorLogNode(int node);

// Appends one line for the event. Control bytes are dropped, so one event is
// one line, and code page 437 text is written as UTF-8.
void DoorLog(std::string_view event);

// The call's first line, stamped with the time now but held back until the
// caller has the first screen (WriteHeldDoorLog, which the waits call after
// handing it over) or another line is logged, whichever comes first: so the
// local time zone is not read before the caller's first byte, and the line
// still comes first. A later call replaces a line still held.
void DoorLogHeld(std::string_view event);
// Writes the held line, if there is one.
void WriteHeldDoorLog();

// The line DoorLog writes for an event at a local time (for tests): the time
// given as "YYYY-MM-DD HH:MM:SS".
std::string DoorLogLine(std::string_view localTime, int node, std::string_view event);

// The end line of a fault ("end: fault SIGSEGV, exit by signal SIGSEGV"),
// written from the fault handler with async-signal-safe calls only: the node
// and the local time's offset from UTC are prepared by the calls above, the
// time of day is worked out from the system clock by arithmetic, and the
// line goes out in one write (no rotation), after the held first line if it
// was not written yet. A fault before the local time zone was ever read (in
// the few milliseconds before the first screen) has no offset to go by: its
// lines are stamped in UTC. signalName may be nullptr.
void DoorLogFault(const char* signalName);
