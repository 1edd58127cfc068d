// Signals: handlers only set flags and wake the input wait through a pipe.
//
// SIGPIPE is ignored (a dead caller shows as a failed write). SIGHUP means the
// caller's line hung up. SIGTERM and SIGINT ask for an orderly end. Fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) run the registered
// emergency restorer (async-signal-safe only) and then die as they would.
#pragma once

void InstallSignalHandlers();
int SignalWakeFd();          // read end of the wake pipe, -1 before install
bool HangupSignalled();      // SIGHUP has come (stays set)
bool TerminateSignalled();   // SIGTERM or SIGINT has come (stays set)
void DrainSignalWake();      // empties the wake pipe after a wake-up

// Called from the fatal-signal handler; must only use async-signal-safe calls.
using EmergencyRestorer = void (*)();
void SetEmergencyRestorer(EmergencyRestorer restorer);
// The one installed now (so a later one can chain to it), or nullptr.
EmergencyRestorer CurrentEmergencyRestorer();

// For tests: set or clear the flags as if the signals had come.
void SimulateSignalsForTest(bool hangup, bool terminate);
