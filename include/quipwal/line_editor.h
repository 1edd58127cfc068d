// The line editor and the yes/no selector, drawn through the mirrored output
// and read through the key wait, so the call's supervision stays in force.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Lets the user type one line of at most length bytes (code page 437) in an
// empty bar of the field colours; Enter ends it, and the line typed is
// returned, shown in the field's end colour, the cursor on the next line.
// Backspace and Tab edit; cursor and function keys type nothing. A field
// that would pass column 80 is shortened to fit.
std::string DoorLineInput(std::uint8_t length, std::uint8_t fore, std::uint8_t back);

// The colour a finished field's text shows in: the field's foreground with
// its brightness flipped (8, dark grey, goes to white).
std::uint8_t LineInputEndColour(std::uint8_t fieldFore);

// Shows the question in light blue and a selector of the two renderings
// (pipe codes allowed); Y/N or the arrow keys choose, Enter ends. True only
// when yes is chosen.
bool DoorYesNo(std::string_view question, std::string_view yesRendering,
               std::string_view noRendering);
