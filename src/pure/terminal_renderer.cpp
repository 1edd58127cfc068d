#include "pure/terminal_renderer.h"

#include <algorithm>

#include "pure/ansi_codes.h"
#include "pure/cp437.h"

namespace {

constexpr int kCols = ScreenModel::kCols;
constexpr int kRows = ScreenModel::kRows;
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

// Sets every rendition bit from scratch, so no earlier state leaks in.
void SetAttr(std::string& out, std::uint8_t attr) {
  int fore = attr & 0x0F;
  int back = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  AppendNumber(out, (fore < 8 ? 30 : 90) + AnsiDigitOfColour(static_cast<std::uint8_t>(fore)));
  out += ';';
  AppendNumber(out, 40 + AnsiDigitOfColour(static_cast<std::uint8_t>(back)));
  if (attr & 0x80) out += ";5";
  out += 'm';
}

int VisibleCols(TermSize size) {
  return std::clamp(size.cols, 0, kCols);
}

// Where the cursor shows, or false when it is off the terminal or hidden.
bool CursorOnTerminal(const Frame& f, TermSize size, int& row, int& col) {
  row = TerminalRowOfModel(f.cursorY, size);
  col = f.cursorX;
  return f.cursorVisible && row > 0 && col <= VisibleCols(size);
}

}  // namespace

Frame FrameOf(const ScreenModel& model) {
  Frame f;
  f.cells = model.cells;
  f.cursorX = model.cursorX;
  f.cursorY = model.cursorY;
  f.cursorVisible = model.cursorVisible;
  return f;
}

int ModelRowOnTerminal(int termRow, TermSize size) {
  if (termRow < 1 || termRow > size.rows) return 0;
  if (size.rows >= kRows) return termRow <= kRows ? termRow : 0;
  // A short terminal: the status line on its last row, the rows above it
  // the ones just above the status line.
  if (termRow == size.rows) return kRows;
  return termRow + (kRows - size.rows);
}

int TerminalRowOfModel(int modelRow, TermSize size) {
  if (modelRow < 1 || modelRow > kRows || size.rows < 1) return 0;
  if (size.rows >= kRows) return modelRow;
  if (modelRow == kRows) return size.rows;
  int row = modelRow - (kRows - size.rows);
  return row >= 1 ? row : 0;
}

std::string RenderFrame(const Frame* prev, const Frame& next, TermSize size) {
  std::string cells;
  int attr = -1;  // the rendition in force on the terminal, unknown at first
  int cols = VisibleCols(size);
  int rows = std::min(size.rows, kRows);
  for (int termRow = 1; termRow <= rows; ++termRow) {
    int modelRow = ModelRowOnTerminal(termRow, size);
    int col = 1;
    while (col <= cols) {
      if (prev && prev->at(col, modelRow) == next.at(col, modelRow)) {
        ++col;
        continue;
      }
      // A run of changed cells, written from its first column on.
      AppendAnsiGoto(cells, col, termRow);
      while (col <= cols && !(prev && prev->at(col, modelRow) == next.at(col, modelRow))) {
        const Cell& c = next.at(col, modelRow);
        if (c.attr != attr) {
          SetAttr(cells, c.attr);
          attr = c.attr;
        }
        AppendUtf8(cells, Cp437ToUnicode(c.ch));
        ++col;
      }
    }
  }

  int curRow = 0, curCol = 0;
  bool curShown = CursorOnTerminal(next, size, curRow, curCol);
  std::string out;
  if (!prev) {
    // Unknown state: default colours, cleared, then every cell.
    out += kHideCursor;
    out += "\x1b[0m\x1b[H\x1b[2J";
    out += cells;
  } else {
    int oldRow = 0, oldCol = 0;
    bool oldShown = CursorOnTerminal(*prev, size, oldRow, oldCol);
    if (cells.empty() && oldShown == curShown &&
        (!curShown || (oldRow == curRow && oldCol == curCol)))
      return {};
    // The cursor is hidden while cells are written, so it never flickers
    // across the screen.
    if (oldShown && !cells.empty()) out += kHideCursor;
    out += cells;
    if (!curShown && oldShown && cells.empty()) out += kHideCursor;
  }
  if (curShown) {
    AppendAnsiGoto(out, curCol, curRow);
    out += kShowCursor;
  }
  return out;
}
