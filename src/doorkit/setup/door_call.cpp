// The public face of the call (quipwal/door.h): the drop file's facts, the
// door's ends and the sysop's lines, over the kit's state and the platform.
#include <string>

#include "doorkit/setup/door_state.h"
#include "doorkit/supervision/caller_activity.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "quipwal/door.h"

namespace {

constexpr std::uint8_t kSysopErrorColour = 12;  // light red

// A door decides only these ends; the others (a hang-up, the limits, a
// signal, an error of the kit's) are the kit's own to record.
DoorEnd EndOf(DoorOutcome outcome) {
  switch (outcome) {
    case DoorOutcome::kQuit:
      return DoorEnd::kQuit;
    case DoorOutcome::kPosted:
      return DoorEnd::kPosted;
    case DoorOutcome::kDeclined:
      return DoorEnd::kDeclined;
    case DoorOutcome::kNoList:
      return DoorEnd::kNoList;
    case DoorOutcome::kSetUpError:
      return DoorEnd::kSetUpError;
    case DoorOutcome::kFileError:
      return DoorEnd::kFileError;
  }
  return DoorEnd::kQuit;
}

}  // namespace

DoorCall DoorCallInfo() {
  DoorCall call;
  call.userName = door.userName.str();
  call.firstName = door.userFirstName.str();
  call.lastName = door.userLastName.str();
  call.location = door.userLocation.str();
  call.bbsName = door.bbsName.str();
  call.sysopName = door.sysopFirstName.str();
  if (!door.sysopLastName.empty()) call.sysopName += " " + door.sysopLastName.str();
  call.dropFile = door.dropFileUsed;
  call.node = door.nodeNumber;
  call.securityLevel = door.securityLevel;
  call.baudRate = door.baudRate;
  call.local = door.localMode;
  call.ansi = door.ansiOn;
  call.utf8 = door.utf8Caller;
  return call;
}

void DoorNoteOutcome(DoorOutcome outcome, std::string_view detail) {
  SetDoorEnd(EndOf(outcome), detail);
}

void DoorExit(int code) {
  ExitProgram(code);
}

void DoorSysopLine(std::string_view text, bool error) {
  if (error) ConSetFore(kSysopErrorColour);
  ConSysopLine(text);
}

void DoorSetActivity(DoorActivity activity) {
  SetCallerActivity(activity == DoorActivity::kWriting ? CallerActivity::kWriting
                                                       : CallerActivity::kMenu);
}

std::optional<std::string> DoorEnvironment(std::string_view name) {
  return EnvironmentValue(std::string(name).c_str());
}

std::string DoorRandomKey() {
  return RandomKeyHex();
}
