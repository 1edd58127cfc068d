// The local screen: 80x25 cells of a code page 437 byte and an attribute,
// a window, a cursor and the current attribute. Pure data and the console's
// effects on it; it never touches a file descriptor. The renderer paints it.
//
// Attribute bits: 0-3 foreground, 4-6 background, 7 blink.
// Cursor positions are kept absolute (1-based); the console operations speak
// in window-relative positions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct ScreenModel {
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  std::array<Cell, kCols * kRows> cells{};
  int winLeft = 1, winTop = 1, winRight = kCols, winBottom = kRows;
  int cursorX = 1, cursorY = 1;  // absolute
  bool cursorVisible = true;     // a watcher's screen shows it as the door's does
  std::uint8_t attr = 0x07;
  int bells = 0;  // bells rung and not yet sounded by the renderer

  Cell& at(int col, int row) { return cells[(row - 1) * kCols + (col - 1)]; }
  const Cell& at(int col, int row) const { return cells[(row - 1) * kCols + (col - 1)]; }
};

void ModelReset(ScreenModel& m);  // blank screen, whole window, attribute 7
void ModelSetWindow(ScreenModel& m, int left, int top, int right, int bottom);
void ModelClearWindow(ScreenModel& m);
void ModelClearEol(ScreenModel& m);
void ModelMoveCursor(ScreenModel& m, int column, int row);  // window-relative
int ModelCursorColumn(const ScreenModel& m);                // window-relative
int ModelCursorRow(const ScreenModel& m);
void ModelSetFore(ScreenModel& m, std::uint8_t colour);
void ModelSetBack(ScreenModel& m, std::uint8_t colour);
void ModelWrite(ScreenModel& m, std::string_view text);
void ModelWriteLn(ScreenModel& m, std::string_view text);
// Writes text into consecutive cells of one row from column col on, with the
// given attribute, cut at column 80; no cursor move, no control bytes acted on.
void ModelPutAt(ScreenModel& m, int col, int row, std::string_view text, std::uint8_t attr);
