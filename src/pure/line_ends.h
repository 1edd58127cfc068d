// Giving the one-liner list CR LF line ends, a block at a time.
//
// The rewrite: every line that ends in LF loses each CR it holds and ends in
// CR LF. What follows the last LF (all of a list without one) is kept: each
// CR in it, a line end to the text reader, becomes CR LF, and it is ended by
// CR LF unless it ends in CR. So a list of CR-only lines reads as the same
// lines, a download without a final newline keeps its trailer, and the
// rewrite of a rewritten list changes nothing (had a last line kept its bare
// CRs, the next start would drop them as CRs inside a line, joining its
// lines). Every other byte, NUL and Ctrl-Z included, passes.
//
// A list is already normal when the rewrite would give it back unchanged:
// CR and LF only ever stand as the pair CR LF, and the list is empty or
// ends in CR LF. LineEndCheck decides that; LineEndRewriter makes the new
// bytes. Both keep a few bytes of state, whatever the length of a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decides whether a list needs the rewrite, fed the list's bytes in order.
class LineEndCheck {
 public:
  // Takes the next bytes; false as soon as a byte shows that the list
  // needs the rewrite (nothing more need be fed then).
  bool Feed(std::string_view bytes);
  // After the last bytes: true when the list is already normal.
  bool Finish() const;

 private:
  enum class State : std::uint8_t { kLineStart, kInLine, kAfterCr, kChanged };
  State state_ = State::kLineStart;
};

// Makes the rewritten list, fed the list's bytes in order. It must be told
// where the part after the last LF begins (the offset just after that LF, 0
// when there is none), because until an LF comes a CR that is dropped cannot
// be told from one that ends a line of that part.
class LineEndRewriter {
 public:
  explicit LineEndRewriter(std::uint64_t lastLineStart) : lastLineStart_(lastLineStart) {}
  // Appends the rewritten form of the next bytes to out.
  void Feed(std::string_view bytes, std::string& out);
  // Appends what ends the list: the last line's end, when it needs one.
  void Finish(std::string& out) const;

 private:
  std::uint64_t lastLineStart_;
  std::uint64_t offset_ = 0;   // bytes fed so far
  bool lastLineOpen_ = false;  // bytes after the last LF and after their last CR
};

// The whole rewrite of a list held in memory (for tests and small lists).
std::string NormalizedLineEnds(std::string_view list);
// The offset just after the last LF of the bytes, 0 when there is none.
std::uint64_t LastLineStart(std::string_view list);
