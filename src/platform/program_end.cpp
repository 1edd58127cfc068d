#include "platform/program_end.h"

namespace {

// The procedure the end runs, and whether it is running.
struct ExitProcedure {
  ExitProc proc = nullptr;
  bool running = false;
};
// The process ends once: one exit procedure, program_end.h its interface.
ExitProcedure g_exit;

}  // namespace

void ExitProgram(int code) {
  throw ProgramEnd{code};
}

void SetExitProcedure(ExitProc proc) {
  g_exit.proc = proc;
}

bool InExitProcedure() {
  return g_exit.running;
}

int RunExitProcedure(int code) {
  ExitProc proc = g_exit.proc;
  g_exit.proc = nullptr;
  if (proc == nullptr) return code;
  g_exit.running = true;
  try {
    proc();
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  g_exit.running = false;
  return code;
}
