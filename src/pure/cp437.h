// Code page 437, the PC's character set, against Unicode.
//
// Every byte has a glyph: 0x00 shows as a space, 0x01-0x1F and 0x7F as the
// PC's symbols (smileys, card suits, arrows, the house), 0x20-0x7E as ASCII
// and the upper half as the PC's letters, box drawing and symbols. Used to
// paint the local screen in UTF-8 and to show CP437 text in logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The Unicode character shown for a CP437 byte.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The CP437 byte whose glyph is this character, if there is one. U+0020 gives
// 0x20 (not 0x00, which shares its glyph).
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);

// Appends a character encoded in UTF-8.
void AppendUtf8(std::string& out, char32_t ch);

// CP437 text as UTF-8, every byte through the glyph table (control bytes
// become their symbols).
std::string Cp437ToUtf8(std::string_view text);
