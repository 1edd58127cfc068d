// Screen output, mirrored on the caller's terminal and the local screen.
//
// Pipe codes in DoorWrite texts (see pure/pipe_codes.h): a bar and 01-15 set
// the foreground, 16-23 the background, "CR" starts a new line; other
// numbers are consumed; a bar that starts no code shows as a bar. Colours,
// moves and clears are carried out only with ansiOn; in local mode nothing
// reaches the caller's line. A UTF-8 caller (/U) receives the bytes 128-255
// as the UTF-8 of their code page 437 glyphs, everything else as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pure/pipe_codes.h"
#include "pure/text.h"

void DoorPut(std::string_view text);
// Text through the local ANSI interpreter onto the local screen, whatever
// ansiOn says (DoorPut's local half when it is on); a cursor position report
// the interpreter answers goes to a caller, never in local mode.
void LocalPut(std::string_view text);
// DoorPut of one byte.
void DoorPutByte(std::uint8_t byte);
void DoorPutLine(std::string_view text);
void DoorNewLine();
void DoorWrite(std::string_view text);
void DoorWriteLn(std::string_view text);
void DoorClearScreen();
void DoorSetFore(std::uint8_t colour);
void DoorSetBack(std::uint8_t colour);
void DoorSetColors(std::uint8_t fore, std::uint8_t back);
void DoorGotoXY(std::uint8_t column, std::uint8_t row);
// What goes past DoorPut (a spinner's frames sent by the platform, wait.h):
// the bytes DoorPut would send the caller for text (none in local mode),
// and DoorPut's effect on the local screen alone.
std::string DoorCallerBytes(std::string_view text);
void DoorPutLocal(std::string_view text);
// The bytes of DoorGotoXY for the caller (none without ANSI).
std::string DoorGotoBytes(std::uint8_t column, std::uint8_t row);
// Output for the caller has not all left the line yet (written since the
// last wait, or still in the system's send queue); never in local mode. A
// screen that only animates can skip a drawing then, so that a slow line
// shows it more slowly instead of falling behind.
bool DoorOutputWaiting();
