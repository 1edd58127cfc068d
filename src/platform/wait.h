// Waiting: the only places where the door blocks.
//
// Before every wait the gathered output for the caller is handed to the
// system and the local screen is painted, so both screens are up to date
// whenever the door waits. An ending signal (SIGTERM, SIGUSR1 ...) seen here
// ends the program (code 0; signals.h says how the process then ends). So
// does a SIGHUP while no caller's line is open.
//
// Both waits watch the caller's line and the local keyboard in their one
// poll, with the signal pipe; what that poll found quiet is noted for the
// checks right after (quiet_notes.h), so they need not ask again.
#pragma once

// Blocks until the caller's line or the local keyboard has something, or
// maxMs pass, or a signal comes.
void WaitForInput(int maxMs);

// Waits ms milliseconds (signals do not shorten it, except SIGTERM, which
// ends; nor do keys, which are there for the check after it).
void WaitMs(int ms);

// Hands the gathered output to the system and paints the local screen.
void FlushScreens();

// Runs action once, right after the next FlushScreens: for work that can
// wait until the caller has the first screen (reading the local time zone).
// One action is held; a later call replaces it.
void AfterNextFlush(void (*action)());

// Ends the program with code 0 when an ending signal has come (SIGTERM,
// SIGINT, SIGUSR1 ...: see signals.h), or SIGHUP while no caller's line is
// open; the door's end names the signal.
void CheckTerminate();
