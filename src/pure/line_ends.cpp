#include "pure/line_ends.h"

#include <cstdint>
#include <cstring>

#include "pure/keys.h"

namespace {

constexpr char kCr = static_cast<char>(Key::kReturn);
constexpr char kLf = static_cast<char>(Key::kLineFeed);

// Sixteen bytes at once (the compiler's vector type: SSE2 on x86-64, NEON on
// arm64), so a list is scanned at the speed of memory, not a byte at a time.
// A comparison of two gives the same type: each byte -1 where it holds, 0
// where not.
using Bytes16 = signed char __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Bytes16);
constexpr std::size_t kStride = 4 * kLanes;  // bytes looked at between two tests

Bytes16 Load(const char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

bool AnyByteSet(Bytes16 v) {
  std::uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] | half[1]) != 0;
}

// True when each byte after the first is an LF exactly when the byte before
// it is a CR: every CR is followed by LF, and every LF but a first one
// follows a CR. Each test compares the bytes with themselves shifted by one.
bool PairedWithin(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  const Bytes16 cr = Bytes16{} + static_cast<signed char>(kCr);
  const Bytes16 lf = Bytes16{} + static_cast<signed char>(kLf);
  std::size_t i = 1;
  for (; i + kStride <= n; i += kStride) {
    Bytes16 odd{};
    for (std::size_t k = 0; k < kStride; k += kLanes)
      odd |= (Load(p + i + k) == lf) ^ (Load(p + i + k - 1) == cr);
    if (AnyByteSet(odd)) return false;
  }
  for (; i < n; ++i)
    if ((p[i] == kLf) != (p[i - 1] == kCr)) return false;
  return true;
}

}  // namespace

bool LineEndCheck::Feed(std::string_view bytes) {
  if (state_ == State::kChanged) return false;
  if (bytes.empty()) return true;
  // The first byte is paired with the last one of the bytes before.
  if ((bytes[0] == kLf) != (state_ == State::kAfterCr) || !PairedWithin(bytes)) {
    state_ = State::kChanged;
    return false;
  }
  const char last = bytes.back();
  state_ = last == kCr ? State::kAfterCr : last == kLf ? State::kLineStart : State::kInLine;
  return true;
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
