// Program end and the one exit procedure slot.
//
// ExitProgram never returns: it throws ProgramEnd, which only main (and the
// test harness) catches; they then call RunExitChain, which takes the slot's
// procedure, empties the slot and calls it, until the slot stays empty. An
// ExitProgram inside an exit procedure changes the code and the chain goes on.
#pragma once

struct ProgramEnd {
  int code;
};

using ExitProc = void (*)();

[[noreturn]] void ExitProgram(int code);

// The slot itself: read it to save the procedure in force, write it to install.
ExitProc& ExitProcSlot();

// Runs the chain and returns the final exit code.
int RunExitChain(int code);

// True while RunExitChain is calling exit procedures.
bool InExitChain();
