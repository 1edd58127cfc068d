#include "pure/line_ends.h"

#include "pure/keys.h"

namespace {

constexpr char kCr = static_cast<char>(Key::kReturn);
constexpr char kLf = static_cast<char>(Key::kLineFeed);

}  // namespace

bool LineEndCheck::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    switch (state_) {
      case State::kLineStart:
      case State::kInLine: {
        // Inside a line only CR and LF matter: skip to the next one.
        std::size_t end = i;
        while (end < bytes.size() && bytes[end] != kCr && bytes[end] != kLf) ++end;
        if (end > i) state_ = State::kInLine;
        if (end == bytes.size()) return true;
        state_ = bytes[end] == kCr ? State::kAfterCr : State::kChanged;  // an LF without its CR
        i = end + 1;
        break;
      }
      case State::kAfterCr:
        // Only an LF may follow a CR.
        state_ = bytes[i] == kLf ? State::kLineStart : State::kChanged;
        ++i;
        break;
      case State::kChanged:
        return false;
    }
  }
  return state_ != State::kChanged;
}

bool LineEndCheck::Finish() const {
  // Anything but the start of a line means a last line without CR LF.
  return state_ == State::kLineStart;
}

void LineEndRewriter::Feed(std::string_view bytes, std::string& out) {
  // The part of the bytes that lies in lines ending in LF.
  std::uint64_t before = lastLineStart_ > offset_ ? lastLineStart_ - offset_ : 0;
  std::size_t ended = before < bytes.size() ? static_cast<std::size_t>(before) : bytes.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < ended; ++i) {
    char c = bytes[i];
    if (c != kCr && c != kLf) continue;
    out.append(bytes.data() + run, i - run);
    if (c == kLf) out += "\r\n";
    run = i + 1;
  }
  out.append(bytes.data() + run, ended - run);
  // After the last LF every CR ends a line.
  run = ended;
  for (std::size_t i = ended; i < bytes.size(); ++i) {
    if (bytes[i] != kCr) continue;
    out.append(bytes.data() + run, i - run);
    out += "\r\n";
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
  if (ended < bytes.size()) lastLineOpen_ = bytes.back() != kCr;
  offset_ += bytes.size();
}

void LineEndRewriter::Finish(std::string& out) const {
  if (lastLineOpen_) out += "\r\n";
}

std::string NormalizedLineEnds(std::string_view list) {
  LineEndRewriter rewriter(LastLineStart(list));
  std::string out;
  rewriter.Feed(list, out);
  rewriter.Finish(out);
  return out;
}

std::uint64_t LastLineStart(std::string_view list) {
  std::size_t lf = list.rfind(kLf);
  return lf == std::string_view::npos ? 0 : lf + 1;
}
