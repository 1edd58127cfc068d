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
// checks right after (quiet_notes.h), so they need not ask again. A brief
// wait (at most kBriefWaitMs, clock.h: a spinner's frame) watches less: see
// Clock::WaitReadable and ConsoleBackend::WaitFds.
//
// The first flush, once the caller has the first screen, puts in the signal
// handlers (signals.h); a flush starts the watch asked for after it
// (watch_server.h).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Blocks until the caller's line or the local keyboard has something, or
// maxMs pass, or a signal comes. It ends sooner when the console or the line
// wants to be looked at again (a key sequence to decide, a terminal to ask
// whether the door is in front, a serial line's carrier to read).
void WaitForInput(int maxMs);

// Waits ms milliseconds (signals do not shorten it, except SIGTERM, which
// ends; nor do keys, which are there for the check after it).
void WaitMs(int ms);

// Hands the gathered output to the system and paints the local screen.
void FlushScreens();

// A spinner's frames while nothing needs the door: each one its bytes handed
// to the caller's line, one brief poll on the line, the keyboard and what the
// console offers, and a look at the line's send queue, and nothing else (no
// paint: only while the console shows the screen nowhere, ShowsScreen).
//
// Frames are sent in turn from frames[next] (each after stepBack, the move
// back from the frame before; the first after what is gathered), one every
// frameMs, the first at once. It stops as soon as the line or the keyboard
// has something, a signal comes, a watcher knocks (served then), the line has
// not sent all by a frame's turn, the line is lost, or forMs have passed, or
// the console or the line wants to be looked at; the time limits are whole
// frames. Returns the frames sent (0: not begun, as the console shows the
// screen or something is due) and the ms left of the last one's time (all
// of it when something cut its wait short, so the next frame is never early).
struct QuietSpin {
  std::size_t drawn = 0;
  int leftMs = 0;
};
QuietSpin SpinWhileQuiet(std::span<const std::string> frames, std::string_view stepBack,
                         std::size_t next, int frameMs, int forMs);

// Ends the program with code 0 when an ending signal has come (SIGTERM,
// SIGINT, SIGUSR1 ...: see signals.h), or SIGHUP while no caller's line is
// open; the door's end names the signal.
void CheckTerminate();
