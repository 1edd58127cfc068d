#include "doorkit/terminal/ansi.h"

#include <string>

#include "doorkit/setup/door_state.h"
#include "platform/comm.h"
#include "platform/console.h"

namespace {

namespace Ctl {
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kFormFeed = 12;
inline constexpr std::uint8_t kEsc = 27;
}  // namespace Ctl

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
// The last row the text may use; row 25 belongs to the status line.
constexpr int kTextBottom = 24;
constexpr int kTabStop = 8;

AnsiState& St() {
  return door.ansi;
}

bool IsFinalLetter(std::uint8_t b) {
  switch (b) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'J':
    case 'K':
    case 'f':
    case 'm':
    case 'n':
    case 'r':
    case 's':
    case 'u':
      return true;
    default:
      return false;
  }
}

// A parameter's number; empty or malformed texts count as 0.
std::int32_t NumberOf(std::string_view text) {
  return ParseNumber(text).value;
}

// PC colour of an ANSI colour digit 0-7.
std::uint8_t PcColourOfDigit(std::int32_t digit) {
  static constexpr std::uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPc[digit & 7];
}

void MoveBy(int columns, int rows) {
  // A target outside the window is rejected by the console, not clamped.
  ConMoveCursor(ConCursorColumn() + columns, ConCursorRow() + rows);
}

void SaveCursor() {
  St().savedColumn = ConCursorColumn();
  St().savedRow = ConCursorRow();
}

void RestoreCursor() {
  ConMoveCursor(St().savedColumn, St().savedRow);
}

void WriteByte(std::uint8_t b) {
  char c = static_cast<char>(b);
  ConWrite(std::string_view(&c, 1));
}

// Tab stops sit at columns 8, 16 ... 80 (a multiple of 8, counted from 1).
void Tab() {
  WriteByte(' ');
  for (int i = 0; i < kTabStop && ConCursorColumn() % kTabStop != 0; ++i) WriteByte(' ');
}

// Cursor position: "row;column" (column is all after the first ";") or "row".
void CursorPosition(std::string_view params) {
  std::int32_t row = 0;
  std::int32_t column = 1;
  std::size_t semi = params.find(';');
  if (semi == std::string_view::npos) {
    row = NumberOf(params);
  } else {
    row = NumberOf(params.substr(0, semi));
    column = NumberOf(params.substr(semi + 1));
  }
  if (row < 1) row = 1;
  if (column < 1) column = 1;
  // Off the screen becomes 0, which the move rejects: the cursor stays.
  if (column > kScreenCols) column = 0;
  if (row > kScreenRows) row = 0;
  ConMoveCursor(column, row);
}

// Clears whole screen rows first..last (inside the text rows only).
void ClearRows(int first, int last) {
  if (last > kTextBottom) last = kTextBottom;
  if (first < 1) first = 1;
  if (first > last) return;
  ConSetWindow(1, first, kScreenCols, last);
  ConClearWindow();
}

// CSI J: 2 clears the window; 0 the rows below the cursor's row, 1 the rows
// from the top to the cursor's row. Every window in use starts at row 1, so
// the cursor's row is its screen row. The status row is never cleared and the
// text window of rows 1 to 24 is in force afterwards.
void EraseDisplay(std::int32_t n) {
  if (n == 2) {
    ConClearWindow();
    return;
  }
  if (n != 0 && n != 1) return;
  SaveCursor();
  ConSetBack(0);  // stays in force for later text, as the erase colour
  int row = St().savedRow;
  if (n == 0) {
    ClearRows(row + 1, kTextBottom);
  } else {
    ClearRows(1, row);
  }
  ConSetWindow(1, 1, kScreenCols, kTextBottom);
  RestoreCursor();
}

// CSI r: a scroll region would uncover or cut the status row, so locally the
// whole text window of rows 1 to 24 scrolls, whatever region is asked for.
// Setting it homes the cursor, as a terminal does when it sets a region.
void ScrollRegion() {
  ConSetWindow(1, 1, kScreenCols, kTextBottom);
}

void ApplySgrValue(std::int16_t v) {
  AnsiState& s = St();
  if (v == 0) {
    s.boldOn = false;
    s.ansiBack = 0;
    s.ansiFore = 7;
  } else if (v == 1) {
    s.boldOn = true;
  } else if (v == 2) {
    s.boldOn = false;
  } else if (v == 4) {
    s.ansiFore = 1;  // underline has no cell form: shown as blue
    s.boldOn = false;
  } else if (v == 7) {
    s.ansiBack = 7;
    if (s.ansiFore == 7) s.ansiFore = 0;
  } else if (v >= 30 && v <= 37) {
    s.ansiFore = PcColourOfDigit(v - 30);
  } else if (v >= 40 && v <= 47) {
    s.ansiBack = PcColourOfDigit(v - 40);
  }
  // The bright bit is stored, so SGR 2 does not dim a colour already bright.
  if (s.boldOn) s.ansiFore = static_cast<std::uint8_t>(s.ansiFore | 8);
  ConSetFore(s.ansiFore);
  ConSetBack(s.ansiBack);
}

// SGR: every ";"-separated field in order; an empty field is 0 (a reset).
void SelectGraphicRendition(std::string_view params) {
  AnsiState& s = St();
  for (std::int16_t& p : s.sgrParams) p = 0;
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = params.find(';', start);
    std::string_view field = params.substr(
        start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    // Values keep the low 16 bits, like the stored parameters.
    auto v = static_cast<std::int16_t>(NumberOf(field));
    if (index < 4) s.sgrParams[index] = v;
    ++index;
    ApplySgrValue(v);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
}

void CursorReport() {
  if (door.localMode) return;
  std::string report = "\x1b[";
  report += std::to_string(ConCursorRow());
  report += ';';
  report += std::to_string(ConCursorColumn());
  report += 'R';
  CommWrite(report);
}

void TextByte(std::uint8_t b) {
  switch (b) {
    case Ctl::kEsc:
      St().escPending = true;
      break;
    case Ctl::kTab:
      Tab();
      break;
    case Ctl::kFormFeed:
      ConClearWindow();
      break;
    default:
      // The console acts on bell, backspace, line feed and carriage return.
      WriteByte(b);
      break;
  }
}

void EscapeByte(std::uint8_t b) {
  AnsiState& s = St();
  switch (b) {
    case '[':
      s.csiPending = true;
      return;
    case 'A':
      MoveBy(0, -1);
      break;
    case 'B':
      MoveBy(0, 1);
      break;
    case 'C':
      MoveBy(1, 0);
      break;
    case 'H':
      ConMoveCursor(1, 1);
      break;
    case 'K':
      ConClearEol();
      break;
    case '7':
      SaveCursor();
      s.savedAttr = ConAttr();
      break;
    case '8':
      RestoreCursor();
      ConSetAttr(s.savedAttr);
      break;
    default:
      // Unknown: dropped, and the escape stays pending for the next byte.
      return;
  }
  s.escPending = false;
}

void CsiByte(std::uint8_t b) {
  AnsiState& s = St();
  if (s.paramText.size() < ShortStr::kCapacity) s.paramText += static_cast<char>(b);
  if (IsFinalLetter(b)) AnsiCommand(b);
}

}  // namespace

AnsiPhase AnsiPhaseOf() {
  if (St().csiPending) return AnsiPhase::kCsi;
  if (St().escPending) return AnsiPhase::kEscape;
  return AnsiPhase::kText;
}

void LocalPut(std::string_view text) {
  for (char c : text) AnsiPutChar(static_cast<std::uint8_t>(c));
}

void AnsiPutChar(std::uint8_t byte) {
  switch (AnsiPhaseOf()) {
    case AnsiPhase::kText:
      TextByte(byte);
      break;
    case AnsiPhase::kEscape:
      EscapeByte(byte);
      break;
    case AnsiPhase::kCsi:
      CsiByte(byte);
      break;
  }
}

void AnsiCommand(std::uint8_t finalLetter) {
  AnsiState& s = St();
  // The final letter is the last byte collected, unless a full parameter
  // text had no room for it; then nothing of the parameters is lost.
  if (!s.paramText.empty() && s.paramText.byte(s.paramText.size() - 1) == finalLetter)
    s.paramText.pop_back();
  std::string_view params = s.paramText.view();

  switch (finalLetter) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      std::int32_t n = NumberOf(params);
      if (n < 1) n = 1;
      // Far targets are rejected like any other move outside the window.
      int step = n > kScreenCols ? kScreenCols + 1 : static_cast<int>(n);
      if (finalLetter == 'A') MoveBy(0, -step);
      if (finalLetter == 'B') MoveBy(0, step);
      if (finalLetter == 'C') MoveBy(step, 0);
      if (finalLetter == 'D') MoveBy(-step, 0);
      break;
    }
    case 'H':
    case 'f':
      CursorPosition(params);
      break;
    case 'J':
      EraseDisplay(NumberOf(params));
      break;
    case 'K':
      ConClearEol();
      break;
    case 'm':
      SelectGraphicRendition(params);
      break;
    case 'n':
      CursorReport();
      break;
    case 'r':
      ScrollRegion();
      break;
    case 's':
      SaveCursor();
      break;
    case 'u':
      RestoreCursor();
      break;
    default:
      break;
  }
  s.escPending = false;
  s.csiPending = false;
  s.paramText.clear();
}
