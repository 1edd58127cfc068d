// Program end and the one exit procedure.
//
// ExitProgram never returns: it throws ProgramEnd, which only main (and the
// test harness) catches; they then call RunExitProcedure, which runs the
// procedure set last once (the kit's, which DoorStart sets) and clears it.
// An ExitProgram inside the procedure changes the exit code.
#pragma once

struct ProgramEnd {
  int code;
};

using ExitProc = void (*)();

[[noreturn]] void ExitProgram(int code);

// The procedure the program's end runs; nullptr for none.
void SetExitProcedure(ExitProc proc);

// Runs the exit procedure, if one is set, and returns the final exit code.
int RunExitProcedure(int code);

// True while RunExitProcedure runs the procedure.
bool InExitProcedure();
