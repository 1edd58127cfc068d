#include "doorkit/setup/door_services.h"

#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/program_end.h"
#include "platform/wait.h"

namespace {
constexpr std::uint8_t kLightRed = 12;
}  // namespace

void DoorFatal(std::string_view message, std::string_view logReason) {
  SetDoorEnd(DoorEnd::kSetUpError);
  ConSetFore(kLightRed);
  ConWriteLn("");
  ConSysopLine(message, logReason);
  for (int i = 0; i < 2; ++i) {
    ToneOn(800);
    WaitMs(100);
    ToneOn(1000);
    WaitMs(100);
  }
  ToneOff();
  WaitMs(1000);
  ExitProgram(1);
}

// Nothing to do here: every wait of the door blocks in the system and so
// gives the processor away already, and a yield between them would be one
// more system call per pass that finds nobody to hand over to.
void DoorYield() {}

void RestoreCursorShape() {
  TheConsoleBackend().NormalCursor();
}
