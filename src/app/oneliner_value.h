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
#pragma once

#include <string_view>

#include "pure/text.h"

ShortStr CutValue(std::string_view line);

// Cut, cleaned and decoded.
ShortStr WallValue(std::string_view line);
