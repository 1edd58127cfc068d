#include "pure/ansi_interpreter.h"

#include <array>
#include <iterator>
#include <span>

#include "pure/ansi_codes.h"
#include "pure/keys.h"

namespace {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
// The last row the text may use; row 25 belongs to the status line.
constexpr int kTextBottom = 24;
constexpr int kTabStop = 8;

// A parameter's number; empty or malformed texts count as 0.
std::int32_t NumberOf(std::string_view text) {
  return ParseNumber(text).value;
}

}  // namespace

// ---- The transitions ---------------------------------------------------------
// Per phase, the first row whose byte range holds the byte decides: its
// handler (if any) runs, then the interpreter is in the row's next phase.
// The last row of every table takes all bytes.
struct AnsiTables {
  using Phase = AnsiInterpreter::Phase;
  using Handler = void (AnsiInterpreter::*)(std::uint8_t byte);

  // The handler first, so that the byte range and the next phase share its
  // padding: the tables hold pointers, which sit in the pages relocated at
  // start, and a row of 24 bytes instead of 32 keeps those pages fewer.
  struct Transition {
    Handler handler;
    std::uint8_t first;
    std::uint8_t last;
    Phase next;
  };

  static constexpr Transition kText[] = {
      {nullptr, Key::kEscape, Key::kEscape, Phase::kEscape},
      {&AnsiInterpreter::Tab, Key::kTab, Key::kTab, Phase::kText},
      {&AnsiInterpreter::FormFeed, Key::kFormFeed, Key::kFormFeed, Phase::kText},
      {&AnsiInterpreter::Show, 0x00, 0xFF, Phase::kText},
  };

  static constexpr Transition kEscape[] = {
      {nullptr, '[', '[', Phase::kCsi},
      {&AnsiInterpreter::EscUp, 'A', 'A', Phase::kText},
      {&AnsiInterpreter::EscDown, 'B', 'B', Phase::kText},
      {&AnsiInterpreter::EscRight, 'C', 'C', Phase::kText},
      {&AnsiInterpreter::EscHome, 'H', 'H', Phase::kText},
      {&AnsiInterpreter::ClearRow, 'K', 'K', Phase::kText},
      {&AnsiInterpreter::EscSave, '7', '7', Phase::kText},
      {&AnsiInterpreter::EscRestore, '8', '8', Phase::kText},
      // Any other byte, an ESC D or a second ESC too, ends no command: it is
      // dropped and the escape stays pending, so the next byte is taken as
      // the escape's command again. The kit's interpreter has always done so,
      // and texts written for it count on it ("ESC x A" moves up).
      {nullptr, 0x00, 0xFF, Phase::kEscape},
  };

  // After CSI every byte is collected into params_ (see PutByte); the rows
  // below are the final letters that end a sequence, each with its command.
  // No other byte ends one: digits, ";", "?", other letters, control bytes
  // and ESC itself are only collected.
  static constexpr Transition kCsi[] = {
      {&AnsiInterpreter::CursorMove, 'A', 'D', Phase::kText},
      {&AnsiInterpreter::CursorPosition, 'H', 'H', Phase::kText},
      {&AnsiInterpreter::EraseDisplay, 'J', 'J', Phase::kText},
      {&AnsiInterpreter::ClearRow, 'K', 'K', Phase::kText},
      {&AnsiInterpreter::CursorPosition, 'f', 'f', Phase::kText},
      {&AnsiInterpreter::SelectGraphicRendition, 'm', 'm', Phase::kText},
      {&AnsiInterpreter::CursorReport, 'n', 'n', Phase::kText},
      {&AnsiInterpreter::ScrollRegion, 'r', 'r', Phase::kText},
      {&AnsiInterpreter::CsiSave, 's', 's', Phase::kText},
      {&AnsiInterpreter::CsiRestore, 'u', 'u', Phase::kText},
      {nullptr, 0x00, 0xFF, Phase::kCsi},
  };

  static std::span<const Transition> Of(Phase phase) {
    switch (phase) {
      case Phase::kEscape:
        return kEscape;
      case Phase::kCsi:
        return kCsi;
      case Phase::kText:
        break;
    }
    return kText;
  }

  static constexpr const Transition& Lookup(std::span<const Transition> table, std::uint8_t byte) {
    for (const Transition& t : table)
      if (byte >= t.first && byte <= t.last) return t;
    return table.back();
  }

  // Whether the text phase does nothing with a byte but show it, from the
  // table itself: the byte falls to its last row, Show's, which stays in the
  // text phase. (The row is known by its place: GCC cannot compare pointers
  // to members in a constant expression under the sanitizers.)
  static constexpr std::array<bool, 256> ShownInText() {
    std::array<bool, 256> shown{};
    const Transition& showRow = kText[std::size(kText) - 1];
    for (int b = 0; b < 256; ++b) {
      const Transition& row = Lookup(kText, static_cast<std::uint8_t>(b));
      shown[static_cast<std::size_t>(b)] = &row == &showRow && row.next == Phase::kText;
    }
    return shown;
  }
};

namespace {
constexpr std::array<bool, 256> kShownInText = AnsiTables::ShownInText();
}  // namespace

void AnsiInterpreter::Put(std::string_view text) {
  while (!text.empty()) {
    // A run of bytes that the text phase only shows goes to the model in
    // one piece: the same cells as byte by byte, at a fraction of the work
    // (a screen's text is mostly such runs).
    if (phase_ == Phase::kText) {
      std::size_t run = 0;
      while (run < text.size() && kShownInText[static_cast<std::uint8_t>(text[run])]) ++run;
      if (run > 0) {
        ModelWrite(screen_, text.substr(0, run));
        text.remove_prefix(run);
        continue;
      }
    }
    PutByte(static_cast<std::uint8_t>(text.front()));
    text.remove_prefix(1);
  }
}

std::string AnsiInterpreter::TakeReplies() {
  std::string taken;
  taken.swap(replies_);
  return taken;
}

void AnsiInterpreter::Reset() {
  phase_ = Phase::kText;
  params_.clear();
  bold_ = false;
  fore_ = 15;
  back_ = 0;
  savedColumn_ = savedRow_ = savedAttr_ = 0;
  replies_.clear();
}

void AnsiInterpreter::PutByte(std::uint8_t byte) {
  if (phase_ == Phase::kCsi) {
    // Collected first, the final letter too; a full text keeps its 255 bytes.
    if (params_.size() < ShortStr::kCapacity) params_ += static_cast<char>(byte);
    if (AnsiTables::Lookup(AnsiTables::kCsi, byte).next == Phase::kText) Command(byte);
    return;
  }
  const AnsiTables::Transition& t = AnsiTables::Lookup(AnsiTables::Of(phase_), byte);
  if (t.handler) (this->*t.handler)(byte);
  phase_ = t.next;
}

void AnsiInterpreter::Command(std::uint8_t finalLetter) {
  // The final letter is the last byte collected, unless a full parameter
  // text had no room for it; then nothing of the parameters is lost.
  if (!params_.empty() && params_.byte(params_.size() - 1) == finalLetter) params_.pop_back();
  const AnsiTables::Transition& t = AnsiTables::Lookup(AnsiTables::kCsi, finalLetter);
  if (t.next == Phase::kText && t.handler) (this->*t.handler)(finalLetter);
  phase_ = Phase::kText;
  params_.clear();
}

// ---- What a byte does -------------------------------------------------------

void AnsiInterpreter::MoveBy(int columns, int rows) {
  // A target outside the window is rejected by the model, not clamped.
  ModelMoveCursor(screen_, ModelCursorColumn(screen_) + columns, ModelCursorRow(screen_) + rows);
}

void AnsiInterpreter::SaveCursor() {
  savedColumn_ = static_cast<std::uint8_t>(ModelCursorColumn(screen_));
  savedRow_ = static_cast<std::uint8_t>(ModelCursorRow(screen_));
}

void AnsiInterpreter::RestoreCursor() {
  ModelMoveCursor(screen_, savedColumn_, savedRow_);
}

// Shown by the model, which acts on bell, backspace, line feed and carriage return itself.
void AnsiInterpreter::Show(std::uint8_t b) {
  char c = static_cast<char>(b);
  ModelWrite(screen_, std::string_view(&c, 1));
}

// Tab stops sit at columns 8, 16 ... 80 (a multiple of 8, counted from 1).
void AnsiInterpreter::Tab(std::uint8_t) {
  Show(Key::kSpace);
  for (int i = 0; i < kTabStop && ModelCursorColumn(screen_) % kTabStop != 0; ++i)
    Show(Key::kSpace);
}

void AnsiInterpreter::FormFeed(std::uint8_t) {
  ModelClearWindow(screen_);
}

// The one-byte escape commands.
void AnsiInterpreter::EscUp(std::uint8_t) {
  MoveBy(0, -1);
}
void AnsiInterpreter::EscDown(std::uint8_t) {
  MoveBy(0, 1);
}
void AnsiInterpreter::EscRight(std::uint8_t) {
  MoveBy(1, 0);
}
void AnsiInterpreter::EscHome(std::uint8_t) {
  ModelMoveCursor(screen_, 1, 1);
}
void AnsiInterpreter::ClearRow(std::uint8_t) {
  ModelClearEol(screen_);
}
void AnsiInterpreter::EscSave(std::uint8_t) {
  SaveCursor();
  savedAttr_ = screen_.attr;
}
void AnsiInterpreter::EscRestore(std::uint8_t) {
  RestoreCursor();
  screen_.attr = savedAttr_;
}

// CSI A B C D: n rows up or down, n columns right or left (n at least 1).
void AnsiInterpreter::CursorMove(std::uint8_t final) {
  std::int32_t n = NumberOf(params_.view());
  if (n < 1) n = 1;
  // Far targets are rejected like any other move outside the window.
  int step = n > kScreenCols ? kScreenCols + 1 : static_cast<int>(n);
  if (final == 'A') MoveBy(0, -step);
  if (final == 'B') MoveBy(0, step);
  if (final == 'C') MoveBy(step, 0);
  if (final == 'D') MoveBy(-step, 0);
}

// CSI H and f: "row;column" (column is all after the first ";") or "row".
void AnsiInterpreter::CursorPosition(std::uint8_t) {
  std::string_view params = params_.view();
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
  ModelMoveCursor(screen_, column, row);
}

// Clears whole screen rows first..last (inside the text rows only).
void AnsiInterpreter::ClearRows(int first, int last) {
  if (last > kTextBottom) last = kTextBottom;
  if (first < 1) first = 1;
  if (first > last) return;
  ModelSetWindow(screen_, 1, first, kScreenCols, last);
  ModelClearWindow(screen_);
}

// CSI J: 2 clears the window; 0 the rows below the cursor's row, 1 the rows
// from the top to the cursor's row. Every window in use starts at row 1, so
// the cursor's row is its screen row. The status row is never cleared and the
// text window of rows 1 to 24 is in force afterwards.
void AnsiInterpreter::EraseDisplay(std::uint8_t) {
  std::int32_t n = NumberOf(params_.view());
  if (n == 2) {
    ModelClearWindow(screen_);
    return;
  }
  if (n != 0 && n != 1) return;
  SaveCursor();
  ModelSetBack(screen_, 0);  // stays in force for later text, as the erase colour
  int row = savedRow_;
  if (n == 0) {
    ClearRows(row + 1, kTextBottom);
  } else {
    ClearRows(1, row);
  }
  ModelSetWindow(screen_, 1, 1, kScreenCols, kTextBottom);
  RestoreCursor();
}

void AnsiInterpreter::ApplySgrValue(std::int16_t v) {
  if (v == 0) {
    bold_ = false;
    back_ = 0;
    fore_ = 7;
  } else if (v == 1) {
    bold_ = true;
  } else if (v == 2) {
    bold_ = false;
  } else if (v == 4) {
    fore_ = 1;  // underline has no cell form: shown as blue
    bold_ = false;
  } else if (v == 7) {
    back_ = 7;
    if (fore_ == 7) fore_ = 0;
  } else if (v >= 30 && v <= 37) {
    fore_ = PcColourOfAnsiDigit(static_cast<std::uint8_t>(v - 30));
  } else if (v >= 40 && v <= 47) {
    back_ = PcColourOfAnsiDigit(static_cast<std::uint8_t>(v - 40));
  }
  // The bright bit is stored, so SGR 2 does not dim a colour already bright.
  if (bold_) fore_ = static_cast<std::uint8_t>(fore_ | 8);
  ModelSetFore(screen_, fore_);
  ModelSetBack(screen_, back_);
}

// CSI m: every ";"-separated field in order; an empty field is 0 (a reset).
void AnsiInterpreter::SelectGraphicRendition(std::uint8_t) {
  std::string_view params = params_.view();
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = params.find(';', start);
    std::string_view field = params.substr(
        start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    // Values keep the low 16 bits, as the kit's have always.
    ApplySgrValue(static_cast<std::int16_t>(NumberOf(field)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
}

// CSI n: the cursor position, for the caller.
void AnsiInterpreter::CursorReport(std::uint8_t) {
  replies_ += AnsiCursorReport(ModelCursorColumn(screen_), ModelCursorRow(screen_));
}

// CSI r: a scroll region would uncover or cut the status row, so locally the
// whole text window of rows 1 to 24 scrolls, whatever region is asked for.
// Setting it homes the cursor, as a terminal does when it sets a region.
void AnsiInterpreter::ScrollRegion(std::uint8_t) {
  ModelSetWindow(screen_, 1, 1, kScreenCols, kTextBottom);
}

void AnsiInterpreter::CsiSave(std::uint8_t) {
  SaveCursor();  // the attribute is not saved
}
void AnsiInterpreter::CsiRestore(std::uint8_t) {
  RestoreCursor();
}
