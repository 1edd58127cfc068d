#include "pure/pipe_codes.h"

#include <string>

namespace {

constexpr char kBar = '|';
constexpr std::string_view kNewLineCode = "CR";
constexpr std::int32_t kLastFore = 15;
constexpr std::int32_t kFirstBack = 16;
constexpr std::int32_t kLastBack = 23;
constexpr char kEscape = 27;
constexpr char kCsiOpen = '[';

}  // namespace

// A bar at the very end gives an empty code and stays text.
bool PipeScanner::IsCode(std::size_t bar) const {
  std::string_view code = text_.substr(bar + 1, 2);
  return code == kNewLineCode || (!code.empty() && ParseNumber(code).ok);
}

bool PipeScanner::TakeCode(PipePiece& piece) {
  std::string_view code = text_.substr(pos_ + 1, 2);
  // After a one-digit code at the end, as in "|5", this lies one past the size, so Next tests with
  // >=.
  pos_ += 3;
  if (code == kNewLineCode) {
    piece = {PipePiece::Kind::kNewLine, {}, 0};
    return true;
  }
  std::int32_t n = ParseNumber(code).value;
  if (n >= 1 && n <= kLastFore) {
    piece = {PipePiece::Kind::kFore, {}, static_cast<std::uint8_t>(n)};
    return true;
  }
  if (n >= kFirstBack && n <= kLastBack) {
    piece = {PipePiece::Kind::kBack, {}, static_cast<std::uint8_t>(n - kFirstBack)};
    return true;
  }
  return false;
}

bool PipeScanner::Next(PipePiece& piece) {
  for (;;) {
    if (pos_ >= text_.size()) return false;
    // A run of text: up to the next bar that starts a code (found by a
    // search, not byte by byte: most texts have few bars).
    std::size_t start = pos_;
    for (;;) {
      pos_ = text_.find(kBar, pos_);
      if (pos_ == std::string_view::npos) {
        pos_ = text_.size();
        break;
      }
      if (IsCode(pos_)) break;
      ++pos_;
    }
    if (pos_ > start) {
      piece = {PipePiece::Kind::kText, text_.substr(start, pos_ - start), 0};
      return true;
    }
    if (TakeCode(piece)) return true;
  }
}

std::string WithoutPipeCodes(std::string_view text) {
  std::string plain;
  PipeScanner scan(text);
  PipePiece piece;
  while (scan.Next(piece)) {
    if (piece.kind == PipePiece::Kind::kText) plain.append(piece.text);
    if (piece.kind == PipePiece::Kind::kNewLine) plain.push_back(' ');
  }
  return plain;
}

std::uint8_t VisibleLength(std::string_view text) {
  ShortStr t(text);
  unsigned length = static_cast<unsigned>(t.size());
  // Each bar takes off three: "|15Hi" gives 5 - 3 = 2.
  for (char c : t.view())
    if (c == kBar) length -= 3;
  return static_cast<std::uint8_t>(length & 0xFF);
}

ShortStr CenterText(std::string_view text) {
  // A visible length of 10 gives 40 - 5 = 35 spaces; from 80 on, none are added.
  int pad = 40 - VisibleLength(text) / 2;
  if (pad < 1) return ShortStr(text);
  return ShortStr(std::string(static_cast<std::size_t>(pad), ' ')) + text;
}

namespace {

// A cursor that counts the rows it has stood on.
struct RowCount {
  int width;
  int rows = 1;
  int column = 0;

  void NewRow() {
    ++rows;
    column = 0;
  }
  void Show() {
    // Wraps as soon as the row is full: at width 80, the 80th character already makes a second
    // row.
    if (++column == width) NewRow();
  }
  // Shows the visible bytes of a text run; escape sequences take no column.
  void Text(std::string_view run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(run[i]);
      if (c == static_cast<unsigned char>(kEscape)) {
        if (i + 1 < run.size() && run[i + 1] == kCsiOpen) {
          // Steps past the bracket first, since it lies in the final-byte range and would end the
          // scan itself.
          i += 2;
          while (i < run.size() && !(run[i] >= 0x40 && run[i] <= 0x7E)) ++i;
        } else {
          ++i;  // ESC and one byte
        }
        continue;
      }
      if (c >= 32 && c != 127) Show();
    }
  }
};

}  // namespace

int RowsTaken(std::initializer_list<std::string_view> texts, int width) {
  RowCount count{width};
  for (std::string_view text : texts) {
    PipeScanner scanner(text);
    PipePiece piece;
    while (scanner.Next(piece)) {
      if (piece.kind == PipePiece::Kind::kText) count.Text(piece.text);
      if (piece.kind == PipePiece::Kind::kNewLine) count.NewRow();
    }
  }
  // The line end leaves the last row; a row just begun by a wrap is taken too.
  return count.rows;
}
