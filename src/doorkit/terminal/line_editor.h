// The line editor and the yes/no selector: widgets that draw only through the
// mirrored output and read keys only through the key wait, so the sysop's hot
// keys, the carrier watch and the limits stay in force while they wait. They
// move the cursor only with backspaces, which keeps the caller's screen and
// the local screen in step.
#pragma once

#include <cstdint>
#include <string_view>

#include "pure/text.h"
#include "quipwal/line_editor.h"

// The width of both screens; a field never reaches past it.
inline constexpr std::uint8_t kScreenColumns = 80;

// Lets the user type one line of at most `length` bytes in a bar of the field
// colours; the text replaces `text`. Enter ends; the finished text is then
// shown in the end colour on the background in force, and the cursor is at
// the start of the next line. A field that would pass column 80 is shortened
// to fit its row. The text is code page 437: ASCII and the bytes 128-254
// (from a UTF-8 caller, /U, the characters that have such a byte), one cell
// each. The caller's DEL is a backspace; cursor and function keys (the
// caller's escape sequences, the sysop's 0 and scan code) and NUL bytes
// type nothing.
void DoorLineInput(ShortStr& text, std::uint8_t length, std::uint8_t fore, std::uint8_t back);
