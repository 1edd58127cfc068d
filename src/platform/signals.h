// Signals: handlers only set flags and wake the input wait through a pipe.
//
// SIGPIPE is ignored (a dead caller shows as a failed write), and so is
// SIGXFSZ (a write past the file size limit fails with EFBIG). SIGHUP means
// the caller's line hung up. SIGTERM and SIGINT ask for an orderly end with
// code 0. Every other signal whose default action ends the process (SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the
// real-time signals) asks for the same orderly end, after which the program
// ends as that signal would (FinishAsSignalled), so the exit status names it;
// one of these that the door inherits ignored stays ignored.
// SIGWINCH marks the local terminal for a full repaint. Faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU) run the
// registered emergency restorer (async-signal-safe only), log the end, and
// then die as they would; they run on an alternate stack, so a stack
// overflow's SIGSEGV restores too.
//
// The door's start sets none of this up before the caller has its first
// screen: HoldSignals blocks them (all but the faults) in one call, and the first
// wait (or a push that must wait, or long work before the first screen) calls
// ReleaseHeldSignals, which puts the handlers in and releases what was held,
// so a signal that came meanwhile is acted on then. The fault handlers come
// in as soon as an emergency restorer is set, since until then a fault has
// nothing to put back.
#pragma once

#include <signal.h>

#include <string>

// Blocks every signal but the faults (one system call), until
// InstallSignalHandlers puts the mask back as it was (a signal the door
// inherited blocked stays blocked). Call first, before anything else of the
// door's.
void HoldSignals();
// Installs the handlers, once (later calls return at once), and releases
// what HoldSignals held.
void InstallSignalHandlers();
// InstallSignalHandlers when HoldSignals holds signals; nothing otherwise (a
// process that never held them sets them up itself, or not at all).
void ReleaseHeldSignals();
int SignalWakeFd();      // read end of the wake pipe, -1 before install
bool HangupSignalled();  // SIGHUP has come (stays set)
// The first signal that asked for an orderly end (SIGTERM, SIGINT or another
// ending signal), or 0; it stays set.
int TerminateSignal();
bool TerminateSignalled();  // TerminateSignal() != 0
// SIGWINCH (the sysop's terminal changed size) has come since the last call.
bool TakeWindowResized();
// SIGCONT (the door went on after a stop) has come since the last call.
bool TakeContinued();
void DrainSignalWake();  // empties the wake pipe after a wake-up

// Whether the program ends as TerminateSignal() would, once the exit procedure
// has run: when that signal ended the call (door_end.h) and is not SIGTERM
// or SIGINT, which end with code 0.
bool EndsAsSignalled();
// Ends the process by that signal's default action when EndsAsSignalled();
// returns otherwise.
void FinishAsSignalled();

// "SIGUSR1", "SIGRTMIN+3"; "signal N" for one without a name here.
std::string SignalName(int sig);
// The same for the signals the door handles, as a fixed text (for the fault
// handler, which may not build strings); nullptr for any other.
const char* FixedSignalName(int sig);

// Called from the fatal-signal handler; must only use async-signal-safe calls.
// Setting one installs the fault handlers (once), whatever else is in yet.
using EmergencyRestorer = void (*)();
void SetEmergencyRestorer(EmergencyRestorer restorer);
// The one installed now (so a later one can chain to it), or nullptr.
EmergencyRestorer CurrentEmergencyRestorer();

// Holds SIGTTOU and SIGTTIN off for its lifetime, so that a terminal call
// from a process group that is not the terminal's foreground group fails
// (a read with EIO) or goes ahead (a write, a mode change) instead of
// stopping the door for good. Every terminal call of the door runs inside one.
// Async-signal-safe.
class JobControlHold {
 public:
  JobControlHold();
  ~JobControlHold();
  JobControlHold(const JobControlHold&) = delete;
  JobControlHold& operator=(const JobControlHold&) = delete;

 private:
  sigset_t saved_;  // the signal mask before
};
