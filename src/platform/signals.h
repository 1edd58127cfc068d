// Signals: handlers only set flags and wake the input wait through a pipe.
//
// SIGPIPE is ignored (a dead caller shows as a failed write), and so is
// SIGXFSZ (a write past the file size limit fails with EFBIG). SIGHUP means
// the caller's line hung up. SIGTERM and SIGINT ask for an orderly end.
// SIGWINCH marks the local terminal for a full repaint. Fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS,
// SIGXCPU) run the registered emergency restorer (async-signal-safe only) and
// then die as they would.
#pragma once

void InstallSignalHandlers();
int SignalWakeFd();         // read end of the wake pipe, -1 before install
bool HangupSignalled();     // SIGHUP has come (stays set)
bool TerminateSignalled();  // SIGTERM or SIGINT has come (stays set)
// SIGWINCH (the sysop's terminal changed size) has come since the last call.
bool TakeWindowResized();
void DrainSignalWake();  // empties the wake pipe after a wake-up

// Called from the fatal-signal handler; must only use async-signal-safe calls.
using EmergencyRestorer = void (*)();
void SetEmergencyRestorer(EmergencyRestorer restorer);
// The one installed now (so a later one can chain to it), or nullptr.
EmergencyRestorer CurrentEmergencyRestorer();

// For tests: set or clear the flags as if the signals had come.
void SimulateSignalsForTest(bool hangup, bool terminate);
