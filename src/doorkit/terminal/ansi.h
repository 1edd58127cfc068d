// The local ANSI interpreter: renders the ANSI sequences inside the door's
// text on the local screen model (never on the sysop's real terminal). It
// works one byte per call, so a sequence may be split across any number of
// LocalPut texts. Its state is door.ansi.
#pragma once

#include <cstdint>
#include <string_view>

void LocalPut(std::string_view text);
void AnsiPutChar(std::uint8_t byte);
void AnsiCommand(std::uint8_t finalLetter);
