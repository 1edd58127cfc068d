// Cleaning a value that came from outside (the one-liner list is downloaded
// over plain HTTP) so that it cannot command the caller's terminal.
//
// Kept: printable bytes (32-126 and 128-255, code page 437's letters and
// lines), so also pipe codes, and colour sequences (ESC "[", only digits and
// ";", then "m"). Dropped whole: every other escape sequence (a CSI with any
// other final byte, parameter or intermediate; OSC up to BEL or ESC "\";
// DCS, APC, PM and SOS up to ESC "\"; ESC and one following byte) and a
// sequence still open at the end of the value. Dropped: every other control
// byte (0-31, 127). Cleaning a clean value changes nothing. For a terminal
// without ANSI the colour sequences go too, so it shows no "ESC[1;33m".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class ColourSequences : std::uint8_t { kKeep, kDrop };

std::string CleanValue(std::string_view raw, ColourSequences colours = ColourSequences::kKeep);
