// Waiting: the only places where the door blocks.
//
// Before every wait the gathered output for the caller is handed to the
// system and the local screen is painted, so both screens are up to date
// whenever the door waits. An ending signal (SIGTERM, SIGUSR1 ...) seen here
// ends the program (code 0; signals.h says how the process then ends). So
// does a SIGHUP while no caller's line is open.
#pragma once

// Blocks until the caller's line or the local keyboard has something, or
// maxMs pass, or a signal comes.
void WaitForInput(int maxMs);

// Waits ms milliseconds (signals do not shorten it, except SIGTERM, which ends).
void WaitMs(int ms);

// Hands the gathered output to the system and paints the local screen.
void FlushScreens();

// Ends the program with code 0 when an ending signal has come (SIGTERM,
// SIGINT, SIGUSR1 ...: see signals.h), or SIGHUP while no caller's line is
// open; the door's end names the signal.
void CheckTerminate();
