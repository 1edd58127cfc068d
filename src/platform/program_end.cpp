/*
 * Keeps the exit procedure slot and the flag that is up while RunExitChain empties it.
 */
#include "platform/program_end.h"

namespace {
ExitProc g_slot = nullptr;
bool g_inChain = false;
}  // namespace

void ExitProgram(int code) {
  throw ProgramEnd{code};
}

ExitProc& ExitProcSlot() {
  return g_slot;
}

bool InExitChain() {
  return g_inChain;
}

int RunExitChain(int code) {
  g_inChain = true;
  while (g_slot != nullptr) {
    ExitProc proc = g_slot;
    // Emptied before the call, so the procedure can install the next one.
    g_slot = nullptr;
    try {
      proc();
    } catch (const ProgramEnd& end) {
      code = end.code;
    }
  }
  g_inChain = false;
  return code;
}
