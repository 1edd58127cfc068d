// Pipe colour codes in door texts, scanned without acting on them.
//
// A bar and the two bytes after it form a code when they read as a number
// (ParseNumber: "07", " 7", "+7" and "$F" all count): 1-15 set the
// foreground, 16-23 the background 0-7, any other number is consumed with no
// effect. "|CR" starts a new line. A bar that starts no code is text, and so
// is everything else. The scanner hands out the pieces in order; the door's
// writer acts on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pure/text.h"

struct PipePiece {
  enum class Kind : std::uint8_t { kText, kFore, kBack, kNewLine };
  Kind kind = Kind::kText;
  std::string_view text;    // kText: a run of bytes to show (a view into the scanned text)
  std::uint8_t colour = 0;  // kFore: 1-15; kBack: 0-7
};

class PipeScanner {
 public:
  explicit PipeScanner(std::string_view text) : text_(text) {}
  // The next piece; false when the text is used up.
  bool Next(PipePiece& piece);

 private:
  // What the bar at pos_ starts: a piece (true) or nothing shown (false,
  // for a number with no effect); pos_ moves past the code. Only called
  // where IsCode said so.
  bool TakeCode(PipePiece& piece);
  bool IsCode(std::size_t bar) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The text as it reads, without its codes ("|CR" as a space), for a log.
std::string WithoutPipeCodes(std::string_view text);

// The length of a text on screen: every bar counts as the start of a
// three-byte code (kept to 8 bits, as the width arithmetic of the door had it).
std::uint8_t VisibleLength(std::string_view text);
// The text with spaces in front that centre it on an 80-column row.
ShortStr CenterText(std::string_view text);

// The rows that texts written one after the other (pipe codes carried out)
// and then a line end take on a screen `width` columns wide, from the start
// of a row. A pipe code and an ANSI sequence (ESC "[" up to its final byte)
// take no column, "|CR" starts a new row, another control byte takes none,
// and a filled row wraps at once, as the local console does (a terminal that
// wraps only at the next character takes no more rows than that).
int RowsTaken(std::initializer_list<std::string_view> texts, int width);
