/*
 * Builds escape sequences as strings, turning PC colours into ANSI digits through the shared table
 * and giving both position sequences one builder that differs only in the final byte.
 */
#include "pure/ansi_codes.h"

namespace {

char DigitChar(std::uint8_t digit) {
  return static_cast<char>('0' + digit);
}

// "ESC [ row ; column" and the final byte.
void AppendPosition(std::string& out, int column, int row, char final) {
  out += "\x1b[";
  // The row goes first although the column is the first argument.
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += final;
}

}  // namespace

std::string AnsiForeSequence(std::uint8_t colour, std::uint8_t back) {
  std::string seq = "\x1b[";
  // Colour 4 on background 1 gives "0;31;44": the leading 0 clears bold and the old background
  // too, so the background is set again.
  if (colour <= 7) {
    seq += "0;3";
    seq += DigitChar(AnsiDigitOfColour(colour));
    if (back != 0) {
      seq += ";4";
      seq += DigitChar(AnsiDigitOfColour(back));
    }
  } else {
    seq += "1;3";
    seq += DigitChar(AnsiDigitOfColour(static_cast<std::uint8_t>(colour - 8)));
  }
  seq += 'm';
  return seq;
}

std::string AnsiBackSequence(std::uint8_t colour) {
  std::string seq = "\x1b[4";
  seq += DigitChar(AnsiDigitOfColour(colour));
  seq += 'm';
  return seq;
}

void AppendAnsiGoto(std::string& out, int column, int row) {
  AppendPosition(out, column, row, 'H');
}

std::string AnsiGotoSequence(int column, int row) {
  std::string seq;
  AppendAnsiGoto(seq, column, row);
  return seq;
}

std::string AnsiCursorReport(int column, int row) {
  std::string seq;
  AppendPosition(seq, column, row, 'R');
  return seq;
}
