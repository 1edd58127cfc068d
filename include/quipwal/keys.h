// Keys from the caller or the sysop, read under the call's supervision:
// while a door waits, the kit watches the caller's line, acts on the sysop's
// Alt-C (chat) and Alt-H (hang up), refreshes the status line and applies
// the time and inactivity limits; any of them may end the call from inside
// the wait (see door.h). A sysop's extended key comes as 0, then its scan
// code.
#pragma once

#include <cstdint>
#include <span>

// Waits for one key and returns it.
std::uint8_t DoorGetChar();
// True when a key is ready for DoorGetChar.
bool DoorKeyReady();
// Waits up to ms for a key, true once one is ready.
bool DoorWaitKey(int ms);
// DoorGetChar for typing text: the caller's DEL comes as a backspace (8).
std::uint8_t DoorGetTextKey();
// For work that runs long without waiting for a key: ends the call as a key
// wait would when an ending signal has come or the caller's line is gone.
void DoorCheckCall();
// Waits ms milliseconds; keys that come meanwhile stay for the next read.
void DoorPause(int ms);
// Turns a cursor at column,row, one of frames every frameMs (each only once
// the line has sent the last), until a key is ready (DoorGetChar takes it);
// frame is the next frame to draw and is kept by the caller.
void DoorSpinUntilKey(std::uint8_t column, std::uint8_t row, std::span<const char> frames,
                      int frameMs, int& frame);
