#include "doorkit/setup/lifecycle.h"

#include <optional>
#include <string>

#include "doorkit/setup/config.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/setup/drop_files.h"
#include "doorkit/supervision/caller_activity.h"
#include "doorkit/supervision/chat.h"
#include "doorkit/supervision/inactivity.h"
#include "doorkit/supervision/status_line.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/comm_open.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/file_owner.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "platform/watch_server.h"
#include "pure/ansi_codes.h"

namespace {

// What the platform needs to open the caller's line, from the door's state.
CallerLineRequest LineRequestOf(const DoorState& d) {
  CallerLineRequest r;
  r.localMode = d.localMode;
  r.stdioLine = d.stdioLine;
  r.commType = d.commType;
  r.commHandle = d.commHandle;
  r.commPort = d.commPort;
  r.baudRate = d.baudRate;
  r.serialDevice = d.serialDevice.str();
  return r;
}

std::string MinutesText(int minutes) {
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The start line of the door log: who, how, how long, from which drop file.
void LogDoorStart() {
  std::string line = "start: " + door.userName.str();
  if (door.localMode) {
    line += ", local";
  } else {
    std::string how = CommDescribe();
    line += ", remote on " + (how.empty() ? std::string("the caller's line") : how);
  }
  line += ", " + MinutesText(MinutesLeft()) + " left";
  line += door.dropFileUsed.empty() ? std::string(", no drop file (local logon)")
                                    : ", drop file " + door.dropFileUsed;
  // A root call in the BBS user's directory (a sysop trying the node by
  // hand) is worth knowing of when the node's files are looked at later.
  if (std::optional<FileOwner> owner = OwnerToGiveTo("."))
    line += ", run as root (its files here go to the directory's owner, user id " +
            std::to_string(owner->uid) + ")";
  // Written once the caller has the first screen, still as the call's first line.
  DoorLogHeld(line);
}

}  // namespace

void DoorInitDefaults() {
  door = DoorState{};
  ConResetAnsi();
  KeyWaitReset();
  ResetDoorEnd();
  SetCallerActivity(CallerActivity::kStarting);
  ConSetFore(15);
  ConSetBack(0);
  // The call's start is marked again by DoorStart; marked now, the minutes
  // used of an end before it are 0.
  door.callStart = MarkNow();
  MarkActivity();
  SetChatHandler(DoorChat);
}

void DoorStart() {
  door.ansiOn = false;
  door.nodeNumber = 1;
  door.maxTimeMinutes = 999;
  door.commPort = 0;
  door.localMode = true;

  SetExitProcedure(DoorExitHandler);

  door.statusNeedsFrame = true;
  // A set-up error before the drop file is read names the node the switches
  // give, else "?".
  SetDoorLogNode(NodeNamedBySwitches());
  ReadDoorConfig();

  ConSetFore(7);
  ConSetBack(0);
  ConClearWindow();
  ConSetWindow(1, 1, 80, 24);

  MarkCallStart();

  ReadDropFile();
  SetDoorLogNode(door.nodeNumber);
  if (!door.localMode && !CommInit(LineRequestOf(door)))
    DoorFatal("You need a FOSSIL DRIVER to run this DOOR!");
  // Under a BBS that starts a door with one key, the Enter typed after it
  // would otherwise answer the menu before the caller has seen it.
  CommDropInputBeforeFirstOutput();

  door.curFore = 7;
  door.curBack = 0;
  if (door.graphicsMode < 3) door.ansiOn = false;
  if (door.graphicsMode >= 3) {
    door.ansiOn = true;
    DoorSetFore(door.statusFore);
    DoorSetBack(0);
  }

  door.timeCheckOn = true;
  door.lowTimeMinutes = 1;
  door.outOfTimeMessage.clear();
  door.userFirstName = UpperStr(door.userFirstName);
  door.userLastName = LowerStr(door.userLastName);
  if (door.nodeNumber == 0) door.nodeNumber = 1;
  // Signed against unsigned widened: a negative limit from a drop file stays.
  if (static_cast<int>(door.timeLimitMinutes) > static_cast<int>(door.maxTimeMinutes))
    door.timeLimitMinutes = static_cast<std::int16_t>(door.maxTimeMinutes);
  // Listening for a watcher waits until the caller has the first screen: a
  // watcher who comes then is sent the whole screen as it stands.
  SetWatchStatusSource(DoorWatchStatus);
  StartWatchAfterNextFlush(door.nodeNumber);
  // Before the first status line, which may already end the call.
  LogDoorStart();
  if (door.statusLineOn) DrawStatusLine();
  MarkActivity();
}

void DoorExitHandler() {
  if (!door.localMode) {
    if (CommCarrier()) {
      CommWrite(kAnsiReset);
      CommFlushOut();
    } else {
      CommPurgeOut();
    }
    CommDeinit();
  }
  RestoreCursorShape();
  ConSetFore(7);
  ConSetBack(0);
}

void LogDoorEnd(int exitCode) {
  DoorEnd end = TheDoorEnd();
  std::string line = "end: ";
  line += DoorEndText(end);
  if (end == DoorEnd::kSignal && !DoorEndDetail().empty()) line += " " + DoorEndDetail();
  line += ", " + MinutesText(MinutesUsed()) + " used, ";
  line += EndsAsSignalled() ? "exit by signal " + SignalName(TerminateSignal())
                            : "exit code " + std::to_string(exitCode);
  if (end == DoorEnd::kPosted) line += ", one-liner: " + DoorEndDetail();
  DoorLog(line);
  // The watcher sees the same line, and then the door is gone.
  EndWatch(line);
}
