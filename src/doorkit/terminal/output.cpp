#include "doorkit/terminal/output.h"

#include <string>

#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/ansi.h"
#include "platform/comm.h"
#include "platform/console.h"

namespace {

constexpr char kEsc = 27;

void ToCaller(std::string_view bytes) {
  if (!door.localMode) CommWrite(bytes);
}

void LocalText(std::string_view text) {
  if (door.ansiOn) {
    LocalPut(text);
  } else {
    ConWrite(text);
  }
}

}  // namespace

std::uint8_t AnsiDigitOfColour(std::uint8_t pcColour) {
  static constexpr std::uint8_t kDigit[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kDigit[pcColour & 7];
}

void DoorPut(std::string_view text) {
  ShortStr t(text);
  ToCaller(t.view());
  LocalText(t.view());
}

void DoorPutLine(std::string_view text) {
  ShortStr t(text);
  ToCaller(t.view());
  ToCaller("\r\n");
  if (door.ansiOn) {
    LocalPut(t.view());
    LocalPut("\n\r");
  } else {
    ConWrite(t.view());
    ConWriteLn("");
  }
}

void DoorNewLine() { DoorPutLine(""); }

void DoorWrite(std::string_view text) {
  ShortStr t(text);
  std::string_view s = t.view();
  std::size_t p = 0;  // 0-based here; the bar's code is the two bytes after it
  while (p < s.size()) {
    if (s[p] != '|') {
      DoorPut(s.substr(p, 1));
      ++p;
      continue;
    }
    std::string_view code = s.substr(p + 1, 2);
    if (code == "CR") {
      DoorNewLine();
      p += 3;
      continue;
    }
    ParsedNumber n = ParseNumber(code);
    if (code.empty() || !n.ok) {
      DoorPut("|");
      ++p;
      continue;
    }
    if (n.value >= 1 && n.value <= 15) {
      DoorSetFore(static_cast<std::uint8_t>(n.value));
    } else if (n.value >= 16 && n.value <= 23) {
      DoorSetBack(static_cast<std::uint8_t>(n.value - 16));
    }
    p += 3;
  }
}

void DoorWriteLn(std::string_view text) {
  DoorWrite(text);
  DoorNewLine();
}

void DoorClearScreen() {
  if (!door.ansiOn) {
    DoorNewLine();
    return;
  }
  ToCaller("\x1b[2J");
  ConClearWindow();
}

void DoorSetFore(std::uint8_t colour) {
  if (!door.ansiOn) return;
  ConSetFore(colour);
  std::string seq;
  seq += kEsc;
  if (colour <= 7) {
    seq += "[0;3";
    seq += static_cast<char>('0' + AnsiDigitOfColour(colour));
    if (door.curBack != 0) {
      seq += ";4";
      seq += static_cast<char>('0' + AnsiDigitOfColour(door.curBack));
    }
  } else {
    seq += "[1;3";
    seq += static_cast<char>('0' + AnsiDigitOfColour(static_cast<std::uint8_t>(colour - 8)));
  }
  seq += 'm';
  ToCaller(seq);
  door.curFore = colour;
}

void DoorSetBack(std::uint8_t colour) {
  if (!door.ansiOn) return;
  ConSetBack(colour);
  std::string seq;
  seq += kEsc;
  seq += "[4";
  seq += static_cast<char>('0' + AnsiDigitOfColour(colour));
  seq += 'm';
  ToCaller(seq);
  door.curBack = colour;
}

void DoorSetColors(std::uint8_t fore, std::uint8_t back) {
  DoorSetFore(fore);
  DoorSetBack(back);
}

void DoorGotoXY(std::uint8_t column, std::uint8_t row) {
  if (!door.ansiOn) return;
  ConMoveCursor(column, row);
  std::string seq;
  seq += kEsc;
  seq += '[';
  seq += std::to_string(row);
  seq += ';';
  seq += std::to_string(column);
  seq += 'H';
  ToCaller(seq);
}

std::uint8_t VisibleLength(std::string_view text) {
  ShortStr t(text);
  unsigned length = static_cast<unsigned>(t.size());
  for (char c : t.view())
    if (c == '|') length -= 3;
  return static_cast<std::uint8_t>(length & 0xFF);
}

ShortStr CenterText(std::string_view text) {
  int pad = 40 - VisibleLength(text) / 2;
  if (pad < 1) return ShortStr(text);
  return ShortStr(std::string(static_cast<std::size_t>(pad), ' ')) + text;
}
