#include "doorkit/terminal/ansi.h"

#include <array>
#include <span>
#include <string>

#include "doorkit/setup/door_state.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "pure/ansi_codes.h"
#include "pure/keys.h"

namespace {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
// The last row the text may use; row 25 belongs to the status line.
constexpr int kTextBottom = 24;
constexpr int kTabStop = 8;

AnsiState g_ansi;

// A parameter's number; empty or malformed texts count as 0.
std::int32_t NumberOf(std::string_view text) {
  return ParseNumber(text).value;
}

// The parameters of the CSI sequence being carried out (its final letter off).
std::string_view Params() {
  return g_ansi.paramText.view();
}

void MoveBy(int columns, int rows) {
  // A target outside the window is rejected by the console, not clamped.
  ConMoveCursor(ConCursorColumn() + columns, ConCursorRow() + rows);
}

void SaveCursor() {
  g_ansi.savedColumn = ConCursorColumn();
  g_ansi.savedRow = ConCursorRow();
}

void RestoreCursor() {
  ConMoveCursor(g_ansi.savedColumn, g_ansi.savedRow);
}

// ---- What a byte does -------------------------------------------------------
// Every handler takes the byte that called it.

// Shown by the console, which acts on bell, backspace, line feed and carriage return itself.
void Show(std::uint8_t b) {
  char c = static_cast<char>(b);
  ConWrite(std::string_view(&c, 1));
}

// Tab stops sit at columns 8, 16 ... 80 (a multiple of 8, counted from 1).
void Tab(std::uint8_t) {
  Show(Key::kSpace);
  for (int i = 0; i < kTabStop && ConCursorColumn() % kTabStop != 0; ++i) Show(Key::kSpace);
}

void FormFeed(std::uint8_t) {
  ConClearWindow();
}

// The one-byte escape commands.
void EscUp(std::uint8_t) {
  MoveBy(0, -1);
}
void EscDown(std::uint8_t) {
  MoveBy(0, 1);
}
void EscRight(std::uint8_t) {
  MoveBy(1, 0);
}
void EscHome(std::uint8_t) {
  ConMoveCursor(1, 1);
}
void ClearRow(std::uint8_t) {
  ConClearEol();
}
void EscSave(std::uint8_t) {
  SaveCursor();
  g_ansi.savedAttr = ConAttr();
}
void EscRestore(std::uint8_t) {
  RestoreCursor();
  ConSetAttr(g_ansi.savedAttr);
}

// CSI A B C D: n rows up or down, n columns right or left (n at least 1).
void CursorMove(std::uint8_t final) {
  std::int32_t n = NumberOf(Params());
  if (n < 1) n = 1;
  // Far targets are rejected like any other move outside the window.
  int step = n > kScreenCols ? kScreenCols + 1 : static_cast<int>(n);
  if (final == 'A') MoveBy(0, -step);
  if (final == 'B') MoveBy(0, step);
  if (final == 'C') MoveBy(step, 0);
  if (final == 'D') MoveBy(-step, 0);
}

// CSI H and f: "row;column" (column is all after the first ";") or "row".
void CursorPosition(std::uint8_t) {
  std::string_view params = Params();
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
void EraseDisplay(std::uint8_t) {
  std::int32_t n = NumberOf(Params());
  if (n == 2) {
    ConClearWindow();
    return;
  }
  if (n != 0 && n != 1) return;
  SaveCursor();
  ConSetBack(0);  // stays in force for later text, as the erase colour
  int row = g_ansi.savedRow;
  if (n == 0) {
    ClearRows(row + 1, kTextBottom);
  } else {
    ClearRows(1, row);
  }
  ConSetWindow(1, 1, kScreenCols, kTextBottom);
  RestoreCursor();
}

void ApplySgrValue(std::int16_t v) {
  AnsiState& s = g_ansi;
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
    s.ansiFore = PcColourOfAnsiDigit(static_cast<std::uint8_t>(v - 30));
  } else if (v >= 40 && v <= 47) {
    s.ansiBack = PcColourOfAnsiDigit(static_cast<std::uint8_t>(v - 40));
  }
  // The bright bit is stored, so SGR 2 does not dim a colour already bright.
  if (s.boldOn) s.ansiFore = static_cast<std::uint8_t>(s.ansiFore | 8);
  ConSetFore(s.ansiFore);
  ConSetBack(s.ansiBack);
}

// CSI m: every ";"-separated field in order; an empty field is 0 (a reset).
void SelectGraphicRendition(std::uint8_t) {
  std::string_view params = Params();
  AnsiState& s = g_ansi;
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

// CSI n: the cursor position, sent to a caller only.
void CursorReport(std::uint8_t) {
  if (door.localMode) return;
  CommWrite(AnsiCursorReport(ConCursorColumn(), ConCursorRow()));
}

// CSI r: a scroll region would uncover or cut the status row, so locally the
// whole text window of rows 1 to 24 scrolls, whatever region is asked for.
// Setting it homes the cursor, as a terminal does when it sets a region.
void ScrollRegion(std::uint8_t) {
  ConSetWindow(1, 1, kScreenCols, kTextBottom);
}

void CsiSave(std::uint8_t) {
  SaveCursor();  // the attribute is not saved
}
void CsiRestore(std::uint8_t) {
  RestoreCursor();
}

// ---- The transitions ---------------------------------------------------------
// Per phase, the first row whose byte range holds the byte decides: its
// handler (if any) runs, then the interpreter is in the row's next phase.
// The last row of every table takes all bytes.

using Handler = void (*)(std::uint8_t byte);

struct Transition {
  std::uint8_t first;
  std::uint8_t last;
  Handler handler;
  AnsiPhase next;
};

constexpr Transition kTextTable[] = {
    {Key::kEscape, Key::kEscape, nullptr, AnsiPhase::kEscape},
    {Key::kTab, Key::kTab, Tab, AnsiPhase::kText},
    {Key::kFormFeed, Key::kFormFeed, FormFeed, AnsiPhase::kText},
    {0x00, 0xFF, Show, AnsiPhase::kText},
};

constexpr Transition kEscapeTable[] = {
    {'[', '[', nullptr, AnsiPhase::kCsi},
    {'A', 'A', EscUp, AnsiPhase::kText},
    {'B', 'B', EscDown, AnsiPhase::kText},
    {'C', 'C', EscRight, AnsiPhase::kText},
    {'H', 'H', EscHome, AnsiPhase::kText},
    {'K', 'K', ClearRow, AnsiPhase::kText},
    {'7', '7', EscSave, AnsiPhase::kText},
    {'8', '8', EscRestore, AnsiPhase::kText},
    // Any other byte, an ESC D or a second ESC too, ends no command: it is
    // dropped and the escape stays pending, so the next byte is taken as
    // the escape's command again. The kit's interpreter has always done so,
    // and texts written for it count on it ("ESC x A" moves up).
    {0x00, 0xFF, nullptr, AnsiPhase::kEscape},
};

// After CSI every byte is collected into paramText (see AnsiPutChar); the
// rows below are the final letters that end a sequence, each with its
// command. No other byte ends one: digits, ";", "?", other letters, control
// bytes and ESC itself are only collected.
constexpr Transition kCsiTable[] = {
    {'A', 'D', CursorMove, AnsiPhase::kText},
    {'H', 'H', CursorPosition, AnsiPhase::kText},
    {'J', 'J', EraseDisplay, AnsiPhase::kText},
    {'K', 'K', ClearRow, AnsiPhase::kText},
    {'f', 'f', CursorPosition, AnsiPhase::kText},
    {'m', 'm', SelectGraphicRendition, AnsiPhase::kText},
    {'n', 'n', CursorReport, AnsiPhase::kText},
    {'r', 'r', ScrollRegion, AnsiPhase::kText},
    {'s', 's', CsiSave, AnsiPhase::kText},
    {'u', 'u', CsiRestore, AnsiPhase::kText},
    {0x00, 0xFF, nullptr, AnsiPhase::kCsi},
};

std::span<const Transition> TableOf(AnsiPhase phase) {
  switch (phase) {
    case AnsiPhase::kEscape:
      return kEscapeTable;
    case AnsiPhase::kCsi:
      return kCsiTable;
    case AnsiPhase::kText:
      break;
  }
  return kTextTable;
}

const Transition& Lookup(std::span<const Transition> table, std::uint8_t byte) {
  for (const Transition& t : table)
    if (byte >= t.first && byte <= t.last) return t;
  return table.back();
}

// Whether the text phase does nothing with a byte but show it (its row is
// Show's and stays in the text phase), from the table itself.
constexpr std::array<bool, 256> kShownInText = [] {
  std::array<bool, 256> shown{};
  for (int b = 0; b < 256; ++b) {
    const Transition* row = nullptr;
    for (const Transition& t : kTextTable) {
      if (b >= t.first && b <= t.last) {
        row = &t;
        break;
      }
    }
    shown[static_cast<std::size_t>(b)] = row->handler == Show && row->next == AnsiPhase::kText;
  }
  return shown;
}();

}  // namespace

AnsiState& TheAnsiState() {
  return g_ansi;
}

void AnsiReset() {
  g_ansi = AnsiState{};
}

AnsiPhase AnsiPhaseOf() {
  return g_ansi.phase;
}

void LocalPut(std::string_view text) {
  while (!text.empty()) {
    // A run of bytes that the text phase only shows goes to the console in
    // one piece: the same cells as byte by byte, at a fraction of the work
    // (a screen's text is mostly such runs).
    if (g_ansi.phase == AnsiPhase::kText) {
      std::size_t run = 0;
      while (run < text.size() && kShownInText[static_cast<std::uint8_t>(text[run])]) ++run;
      if (run > 0) {
        ConWrite(text.substr(0, run));
        text.remove_prefix(run);
        continue;
      }
    }
    AnsiPutChar(static_cast<std::uint8_t>(text.front()));
    text.remove_prefix(1);
  }
}

void AnsiPutChar(std::uint8_t byte) {
  AnsiState& s = g_ansi;
  if (s.phase == AnsiPhase::kCsi) {
    // Collected first, the final letter too; a full text keeps its 255 bytes.
    if (s.paramText.size() < ShortStr::kCapacity) s.paramText += static_cast<char>(byte);
    if (Lookup(kCsiTable, byte).next == AnsiPhase::kText) AnsiCommand(byte);
    return;
  }
  const Transition& t = Lookup(TableOf(s.phase), byte);
  if (t.handler) t.handler(byte);
  s.phase = t.next;
}

void AnsiCommand(std::uint8_t finalLetter) {
  AnsiState& s = g_ansi;
  // The final letter is the last byte collected, unless a full parameter
  // text had no room for it; then nothing of the parameters is lost.
  if (!s.paramText.empty() && s.paramText.byte(s.paramText.size() - 1) == finalLetter)
    s.paramText.pop_back();
  const Transition& t = Lookup(kCsiTable, finalLetter);
  if (t.next == AnsiPhase::kText && t.handler) t.handler(finalLetter);
  s.phase = AnsiPhase::kText;
  s.paramText.clear();
}
