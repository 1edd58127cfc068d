// Text as the hub keeps it: UTF-8, counted in characters (code points).
//
// Doors send their bytes as they have them: a door with a UTF-8 list sends
// UTF-8, an older one sends code page 437. Bytes that are well-formed UTF-8
// are kept; any other value is read as code page 437 as a whole and
// converted, so both kinds of door post text that reads the same on every
// wall. Well-formed means no overlong forms, no surrogates, nothing past
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool IsWellFormedUtf8(std::string_view bytes);

// A posted value as UTF-8: unchanged when well-formed, else each byte
// through the code page 437 glyph table.
std::string PostedBytesToUtf8(std::string_view bytes);

// Appends one character (up to U+10FFFF) in UTF-8.
void AppendCodePoint(std::string& out, char32_t c);

// Characters in well-formed UTF-8 (the bytes that start a character).
std::size_t CountCharacters(std::string_view utf8);

// Whether any byte is an ASCII control: C0 (0x00-0x1F) or DEL (0x7F).
bool HasAsciiControl(std::string_view bytes);

// Whether well-formed UTF-8 holds a control character: C0 (0x00-0x1F),
// DEL (0x7F) or C1 (U+0080-U+009F).
bool HasControlCharacter(std::string_view utf8);

// Whether well-formed UTF-8 holds an invisible format or bidirectional
// control, which could hide text or turn it around on the wall: U+200B-U+200F,
// U+202A-U+202E, U+2066-U+2069, U+FEFF.
bool HasFormatControl(std::string_view utf8);

// The characters of UTF-8 text, an ill-formed sequence as one U+FFFD.
std::u32string CodePointsOf(std::string_view utf8);

// Well-formed UTF-8 without the white space at either end (space, no-break
// space and the other Unicode spaces that are not control characters).
std::string_view TrimUnicodeSpace(std::string_view utf8);
