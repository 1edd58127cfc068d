// Screen output, mirrored on the caller's terminal and the local screen: what
// a door uses is public (quipwal/output.h: pipe codes, colours, moves); here
// the kit's own, for the spinner's frames that the platform sends and for
// the local half alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pure/pipe_codes.h"
#include "pure/text.h"
#include "quipwal/output.h"

// Text through the local ANSI interpreter onto the local screen, whatever
// ansiOn says (DoorPut's local half when it is on); a cursor position report
// the interpreter answers goes to a caller, never in local mode.
void LocalPut(std::string_view text);
// What goes past DoorPut (a spinner's frames sent by the platform, wait.h):
// the bytes DoorPut would send the caller for text (none in local mode),
// and DoorPut's effect on the local screen alone.
std::string DoorCallerBytes(std::string_view text);
void DoorPutLocal(std::string_view text);
// The bytes of DoorGotoXY for the caller (none without ANSI).
std::string DoorGotoBytes(std::uint8_t column, std::uint8_t row);
