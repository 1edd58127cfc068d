// The ANSI side of the PC's colours and the sequences the door sends to a
// caller's terminal. Pure builders: they make bytes and send nothing.
//
// A PC colour's low three bits are blue, green, red; an ANSI colour digit's
// are red, green, blue. So the table below swaps blue and red and is its own
// inverse: it takes a PC colour to its ANSI digit and an ANSI digit back to
// its PC colour.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint8_t kAnsiColourDigit[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI colour digit of a PC colour (its low three bits).
constexpr std::uint8_t AnsiDigitOfColour(std::uint8_t pcColour) {
  return kAnsiColourDigit[pcColour & 7];
}

// The PC colour 0-7 of an ANSI colour digit (the same table, see above).
constexpr std::uint8_t PcColourOfAnsiDigit(std::uint8_t digit) {
  return AnsiDigitOfColour(digit);
}

inline constexpr char kAnsiReset[] = "\x1b[0m";
inline constexpr char kAnsiClearScreen[] = "\x1b[2J";
// Sent after every clear: ANSI-BBS terminals home the cursor on a clear, but
// xterm-like ones leave it where it was.
inline constexpr char kAnsiCursorHome[] = "\x1b[H";

// Sets a PC foreground 0-15 on a caller's terminal. Dim colours reset the
// attributes first, so they also need the background 0-7 in force again
// (left out when it is black); bright ones set bold and keep it.
std::string AnsiForeSequence(std::uint8_t colour, std::uint8_t back);
// Sets a PC background 0-7.
std::string AnsiBackSequence(std::uint8_t colour);
// Moves the cursor to a column and row counted from 1 ("ESC [ row ; column H").
std::string AnsiGotoSequence(int column, int row);
void AppendAnsiGoto(std::string& out, int column, int row);
// The answer to a cursor position request ("ESC [ row ; column R").
std::string AnsiCursorReport(int column, int row);
