// The local ANSI interpreter: renders the ANSI sequences inside the door's
// text on the local screen model (never on the sysop's real terminal). It
// works one byte per call, so a sequence may be split across any number of
// LocalPut texts. It owns its state, AnsiState, one for the whole program.
//
// Known: ESC A B C H K 7 8, CSI with the final letters A B C D H J K f m n r
// s u, tab stops at multiples of 8 and form feed. Every other escape byte is
// dropped or collected, so nothing from the text reaches the sysop's terminal
// itself: only the model is painted. The cursor position report (CSI n) is
// the only thing sent, and only to a caller.
//
// Row 25 is the status line: CSI J 0/1 and CSI r clear and scroll inside
// rows 1 to 24 and leave that window in force.
#pragma once

#include <cstdint>
#include <string_view>

#include "pure/text.h"

// Where the interpreter stands between bytes.
enum class AnsiPhase : std::uint8_t {
  kText,    // no escape pending
  kEscape,  // ESC seen, waiting for its command byte
  kCsi,     // ESC "[" seen, collecting parameters until a final letter
};

struct AnsiState {
  AnsiPhase phase = AnsiPhase::kText;
  ShortStr paramText;  // the bytes collected after CSI, at most 255
  bool boldOn = false;
  std::uint8_t ansiFore = 15;  // the interpreter's own colours, not curFore/curBack
  std::uint8_t ansiBack = 0;
  std::int16_t sgrParams[4] = {0, 0, 0, 0};
  std::uint8_t savedColumn = 0;
  std::uint8_t savedRow = 0;
  std::uint8_t savedAttr = 0;

  // An ESC was seen and its command is not complete (a CSI included).
  bool escPending() const { return phase != AnsiPhase::kText; }
  // ESC "[" was seen; parameter bytes are being collected.
  bool csiPending() const { return phase == AnsiPhase::kCsi; }
};

AnsiState& TheAnsiState();
// Back to the start values (part of DoorInitDefaults).
void AnsiReset();

AnsiPhase AnsiPhaseOf();

void LocalPut(std::string_view text);
void AnsiPutChar(std::uint8_t byte);
// Carries out the CSI sequence in paramText ended by finalLetter.
void AnsiCommand(std::uint8_t finalLetter);
