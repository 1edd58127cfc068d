#include "pure/ansi_codes.h"

namespace {

char DigitChar(std::uint8_t digit) {
  return static_cast<char>('0' + digit);
}

// The decimal digits of a non-negative number, into buf from its end;
// returns where they begin.
char* DecimalInto(char* end, unsigned value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// "ESC [ row ; column" and the final byte, made in place (the spinner sends
// two a frame). A negative coordinate is written as it is.
void AppendPosition(std::string& out, int column, int row, char final) {
  char buf[32];
  char* end = buf + sizeof buf;
  char* at = end;
  *--at = final;
  auto put = [&at](int v) {
    at = DecimalInto(at, static_cast<unsigned>(v < 0 ? -static_cast<long>(v) : v));
    if (v < 0) *--at = '-';
  };
  put(column);
  *--at = ';';
  put(row);
  *--at = '[';
  *--at = '\x1b';
  out.append(at, static_cast<std::size_t>(end - at));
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
