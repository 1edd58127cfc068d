/*
 * Carries out console operations on the screen model. Text goes byte by byte through PutChar,
 * which acts on bell, backspace, line feed and return and stores any other byte in a cell with the
 * current attribute. The operations here keep the cursor inside the window, so its cell is indexed
 * without a check; setting a window therefore also moves the cursor to its top left corner. A
 * window or cursor position out of range is ignored whole, not clamped.
 */
#include "pure/screen_model.h"

#include "pure/keys.h"

namespace {

void BlankRow(ScreenModel& m, int row, int fromCol, int toCol) {
  for (int c = fromCol; c <= toCol; ++c) m.at(c, row) = Cell{' ', m.attr};
}

// Moves the window's rows up by one and blanks its bottom row.
void ScrollUp(ScreenModel& m) {
  // Going from the top down, each row is read before it is overwritten. A one-row window skips the
  // loop and is just blanked.
  for (int r = m.winTop; r < m.winBottom; ++r)
    for (int c = m.winLeft; c <= m.winRight; ++c) m.at(c, r) = m.at(c, r + 1);
  BlankRow(m, m.winBottom, m.winLeft, m.winRight);
}

void LineFeed(ScreenModel& m) {
  // The column is kept; on the bottom row the text moves up instead of the cursor.
  if (m.cursorY < m.winBottom) {
    ++m.cursorY;
  } else {
    ScrollUp(m);
  }
}

void PutChar(ScreenModel& m, std::uint8_t ch) {
  switch (ch) {
    case Key::kBell:
      ++m.bells;
      return;
    case Key::kBackspace:
      if (m.cursorX > m.winLeft) --m.cursorX;
      return;
    case Key::kLineFeed:
      LineFeed(m);
      return;
    case Key::kReturn:
      m.cursorX = m.winLeft;
      return;
    default:
      break;
  }
  m.at(m.cursorX, m.cursorY) = Cell{ch, m.attr};
  // The console wraps at once after the last column, as the PC's did.
  if (m.cursorX < m.winRight) {
    ++m.cursorX;
  } else {
    m.cursorX = m.winLeft;
    LineFeed(m);
  }
}

}  // namespace

void ModelReset(ScreenModel& m) {
  m = ScreenModel{};
  for (Cell& c : m.cells) c = Cell{' ', 0x07};
}

void ModelSetWindow(ScreenModel& m, int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > ScreenModel::kCols) return;
  if (top < 1 || top > bottom || bottom > ScreenModel::kRows) return;
  m.winLeft = left;
  m.winTop = top;
  m.winRight = right;
  m.winBottom = bottom;
  m.cursorX = left;
  m.cursorY = top;
}

void ModelClearWindow(ScreenModel& m) {
  for (int r = m.winTop; r <= m.winBottom; ++r) BlankRow(m, r, m.winLeft, m.winRight);
  m.cursorX = m.winLeft;
  m.cursorY = m.winTop;
}

void ModelClearEol(ScreenModel& m) {
  BlankRow(m, m.cursorY, m.cursorX, m.winRight);
}

void ModelMoveCursor(ScreenModel& m, int column, int row) {
  int width = m.winRight - m.winLeft + 1;
  int height = m.winBottom - m.winTop + 1;
  if (column < 1 || column > width || row < 1 || row > height) return;
  m.cursorX = m.winLeft + column - 1;
  m.cursorY = m.winTop + row - 1;
}

int ModelCursorColumn(const ScreenModel& m) {
  return m.cursorX - m.winLeft + 1;
}
int ModelCursorRow(const ScreenModel& m) {
  return m.cursorY - m.winTop + 1;
}

void ModelSetFore(ScreenModel& m, std::uint8_t colour) {
  // Colours above 15 blink: colour 20 (0x14) on attribute 0x17 gives 0x10 | 0x04 | 0x80 = 0x94.
  std::uint8_t blink = colour > 15 ? 0x80 : 0x00;
  m.attr = static_cast<std::uint8_t>((m.attr & 0x70) | (colour & 0x0F) | blink);
}

void ModelSetBack(ScreenModel& m, std::uint8_t colour) {
  // The mask 0x8F keeps blink and foreground, so only the background changes.
  m.attr = static_cast<std::uint8_t>((m.attr & 0x8F) | ((colour & 0x07) << 4));
}

void ModelWrite(ScreenModel& m, std::string_view text) {
  for (char c : text) PutChar(m, static_cast<std::uint8_t>(c));
}

void ModelWriteLn(ScreenModel& m, std::string_view text) {
  ModelWrite(m, text);
  PutChar(m, Key::kReturn);
  PutChar(m, Key::kLineFeed);
}

void ModelPutAt(ScreenModel& m, int col, int row, std::string_view text, std::uint8_t attr) {
  if (row < 1 || row > ScreenModel::kRows || col < 1) return;
  for (char c : text) {
    if (col > ScreenModel::kCols) break;
    m.at(col, row) = Cell{static_cast<std::uint8_t>(c), attr};
    ++col;
  }
}
