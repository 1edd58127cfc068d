// Screen output, mirrored on the caller's terminal and the sysop's screens.
//
// Texts are code page 437. Pipe codes in DoorWrite texts: a bar and 01-15
// set the foreground, 16-23 the background, "|CR" starts a new line; other
// numbers are consumed; a bar that starts no code shows as a bar. Colours,
// moves and clears reach a caller only with ANSI (DoorCall::ansi); in local
// mode nothing reaches a caller's line. A UTF-8 caller receives the bytes
// 128-255 as the UTF-8 of their glyphs. Output is gathered and sent before
// the next wait for a key.
#pragma once

#include <cstdint>
#include <string_view>

// Text as it is, on both screens.
void DoorPut(std::string_view text);
// DoorPut of one byte.
void DoorPutByte(std::uint8_t byte);
// The text (up to 255 bytes), then a new line.
void DoorPutLine(std::string_view text);
// The cursor to the start of the next line.
void DoorNewLine();
// Text with its pipe codes carried out.
void DoorWrite(std::string_view text);
// DoorWrite, then a new line.
void DoorWriteLn(std::string_view text);
// With ANSI, clears both screens (the sysop's status line stays) and homes
// the cursor; without, only starts a new line.
void DoorClearScreen();
// The foreground colour (0-15) of what follows.
void DoorSetFore(std::uint8_t colour);
// The background colour (0-7) of what follows.
void DoorSetBack(std::uint8_t colour);
// Both colours at once.
void DoorSetColors(std::uint8_t fore, std::uint8_t back);
// The cursor to column 1-80, row 1-24.
void DoorGotoXY(std::uint8_t column, std::uint8_t row);
// Where the cursor stands (from 1), as both screens show it.
std::uint8_t DoorCursorColumn();
std::uint8_t DoorCursorRow();
// Output for the caller has not all left the line yet; never in local mode.
// A screen that only animates can skip a drawing then, so that a slow line
// shows it more slowly instead of falling behind.
bool DoorOutputWaiting();
