// Painting the local screen on a terminal: a pure function from the frame
// last painted and the next one to the bytes that bring the terminal from
// one to the other.
//
// Cells show as the Unicode glyphs of their CP437 bytes in UTF-8, in the 16
// PC colours (bright ones as the 90-97 foregrounds) with blink. Only changed
// cells are written, except on the first frame (no previous one), which
// clears and paints everything. A terminal narrower than 80 columns shows
// the left part; one shorter than 25 rows keeps row 25 (the status line) on
// its last row and shows the rows just above it on the rows above.
#pragma once

#include <array>
#include <string>

#include "pure/screen_model.h"

struct TermSize {
  int rows = ScreenModel::kRows;
  int cols = ScreenModel::kCols;
  friend bool operator==(const TermSize&, const TermSize&) = default;
};

struct Frame {
  std::array<Cell, ScreenModel::kCols * ScreenModel::kRows> cells{};
  int cursorX = 1, cursorY = 1;  // absolute model position
  bool cursorVisible = true;

  const Cell& at(int col, int row) const {
    return cells[(row - 1) * ScreenModel::kCols + (col - 1)];
  }
};

Frame FrameOf(const ScreenModel& model);

// The model row shown on a terminal row (1-based), or 0 for none.
int ModelRowOnTerminal(int termRow, TermSize size);
// The terminal row showing a model row, or 0 when it is off the terminal.
int TerminalRowOfModel(int modelRow, TermSize size);

// Bytes that turn the terminal showing prev into one showing next; prev is
// null for a terminal in an unknown state (first frame, after a resize).
std::string RenderFrame(const Frame* prev, const Frame& next, TermSize size);

// Taking over the terminal (alternate screen, no auto-wrap) and giving it
// back (default colours, auto-wrap, cursor shown, main screen).
inline constexpr char kTerminalEnter[] = "\x1b[?1049h\x1b[?7l";
inline constexpr char kTerminalLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
