// A one-liner's value as the wall shows it, from its line of the list.
//
// Cutting: everything up to and including the first ">" goes, then
// everything from the first "<" of what is left. So a line holding one
// element gives that element's text, whatever its indentation and tag.
//
// The value is then cleaned of what could command the caller's terminal
// (pure/value_cleaner.h), and only then are its character references
// decoded into code page 437 (pure/entities.h): so no reference can make a
// control byte, and "Fish &amp; chips" reads as it was meant.
//
// A list whose declaration names UTF-8 has its values in UTF-8: there the
// references are decoded into UTF-8 too, and then the whole value is taken
// into code page 437 ("?" for a character it lacks and for bytes that are no
// UTF-8), so "&#233;" and a literal "é" both show as the byte 0x82. The
// bytes of any other list are shown as they stand.
#pragma once

#include <cstdint>
#include <string_view>

#include "pure/text.h"
#include "pure/value_cleaner.h"

// The character set of the list's values, as its first line declares it.
enum class ListEncoding : std::uint8_t { kCp437, kUtf8 };

ListEncoding ListEncodingOf(std::string_view firstLine);

ShortStr CutValue(std::string_view line);

// Cut, cleaned and decoded; a caller without ANSI gets no colour sequences.
ShortStr WallValue(std::string_view line, ListEncoding encoding = ListEncoding::kCp437,
                   ColourSequences colours = ColourSequences::kKeep);
