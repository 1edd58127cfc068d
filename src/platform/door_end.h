// Why the call ended: one value for each way it can end, set at the place
// where that end is decided and read once, by the door log's end line.
//
// The first end decided holds: an end that follows from it (the exit procedure's
// own work, a signal during it) does not replace it. The one exception is a
// declined one-liner, which does not end the call by itself: it holds unless
// a later end is decided, and the caller's quit after it is written as
// "declined".
#pragma once

#include <string>
#include <string_view>

enum class DoorEnd {
  kNone,           // nothing decided yet
  kQuit,           // the caller left from the menu
  kPosted,         // a one-liner was confirmed and its post script written
  kDeclined,       // the caller declined the one-liner and then quit
  kHungUp,         // the caller's line was lost
  kSysopHangUp,    // the sysop hung the caller up (Alt-H)
  kOutOfTime,      // the time limit
  kInactivity,     // the inactivity limit
  kSignal,         // a signal asked for the end (its name is the detail)
  kSetUpError,     // the configuration, the drop file or the line could not be used
  kNoList,         // the one-liner list file was not there
  kFileError,      // a file operation failed during the call
  kInternalError,  // an error the door did not expect
};

// "quit", "posted", "declined", "hung up", "sysop hang-up", "out of time",
// "inactivity", "signal", "set-up error", "no list file", "file error",
// "internal error";
// "no end recorded" for kNone.
std::string_view DoorEndText(DoorEnd end);

// Records the end (see above); detail is the posted one-liner's text, the
// signal's name or the internal error's text.
void SetDoorEnd(DoorEnd end, std::string_view detail = {});
DoorEnd TheDoorEnd();
const std::string& DoorEndDetail();
// Back to kNone (the kit's start values do this).
void ResetDoorEnd();
