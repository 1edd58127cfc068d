// Code page 437, the PC's character set, against Unicode.
//
// Every byte has a glyph: 0x00 shows as a space, 0x01-0x1F and 0x7F as the
// PC's symbols (smileys, card suits, arrows, the house), 0x20-0x7E as ASCII
// and the upper half as the PC's letters, box drawing and symbols. Used to
// paint the local screen in UTF-8 and to show CP437 text in logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pure/utf8.h"

// The Unicode character shown for a CP437 byte.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The CP437 byte whose glyph is this character, if there is one. U+0020 gives
// 0x20 (not 0x00, which shares its glyph).
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);

// CP437 text as UTF-8, every byte through the glyph table (control bytes
// become their symbols).
std::string Cp437ToUtf8(std::string_view text);

// Text for a UTF-8 terminal or service. The bytes 0-127 stay as they are (a
// control byte must still act as one, and escape sequences are ASCII); the
// bytes 128-255 become the UTF-8 of their glyph, two or three bytes.

// The bytes one CP437 byte becomes: a view into a table made at compile time.
std::string_view Utf8OfCp437Byte(std::uint8_t byte);
// The longest Utf8OfCp437Byte.
inline constexpr std::size_t kMaxUtf8OfCp437Byte = 3;
// Writes the bytes of `text` into `out`, each as Utf8OfCp437Byte gives it,
// as far as whole ones fit; removes those from `text` and returns the
// length written. Allocates nothing.
std::size_t Cp437TextToUtf8Into(std::string_view& text, std::span<char> out);
// All of a text so.
std::string Cp437TextToUtf8(std::string_view text);

// The way back. A character of UTF-8 text is its CP437 byte: ASCII as it is,
// any other character only as a byte of the upper half (128-255), so that
// no glyph of a control byte (U+263A, say) can make that control byte.
std::optional<std::uint8_t> Cp437ByteOfTextChar(char32_t ch);
// A UTF-8 stream's characters as CP437 bytes (Cp437ByteOfTextChar), a byte
// at a time: a character split across reads is joined; a character the table
// lacks and every ill-formed piece give nothing.
class Utf8ToCp437Stream {
 public:
  // True, with `out` set, when the byte ends a character that has a byte.
  bool Take(std::uint8_t byte, std::uint8_t& out);

 private:
  Utf8Decoder decoder_;
};

// UTF-8 text in CP437: "?" for a character the table lacks there and for
// every ill-formed piece (see pure/utf8.h).
std::string Utf8TextToCp437(std::string_view utf8);
