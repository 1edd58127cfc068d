#include "hub/logic/text_encoding.h"

#include <cstdint>

// The door's table is the one home of code page 437.
#include "pure/cp437.h"
#include "pure/utf8.h"

namespace {

// The well-formed character at the start of `s` (the door's decoder is the
// one home of what that is): its length, 0 if there is none, and its code point.
std::size_t SequenceAt(std::string_view s, char32_t& codePoint) {
  Utf8Decoder decoder;
  for (std::size_t i = 0; i < s.size(); ++i) {
    switch (decoder.Feed(static_cast<std::uint8_t>(s[i]))) {
      case Utf8Decoder::Step::kChar:
        codePoint = decoder.CodePoint();
        return i + 1;
      case Utf8Decoder::Step::kPending:
        break;
      case Utf8Decoder::Step::kInvalid:
      case Utf8Decoder::Step::kCutShort:
        return 0;
    }
  }
  return 0;  // cut short by the end
}

std::size_t SequenceLength(std::string_view s) {
  char32_t ignored = 0;
  return SequenceAt(s, ignored);
}

bool IsUnicodeSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = SequenceLength(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string PostedBytesToUtf8(std::string_view bytes) {
  if (IsWellFormedUtf8(bytes)) return std::string(bytes);
  return Cp437ToUtf8(bytes);
}

void AppendCodePoint(std::string& out, char32_t c) {
  AppendUtf8(out, c);
}

std::size_t CountCharacters(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool HasAsciiControl(std::string_view bytes) {
  for (char ch : bytes) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool HasControlCharacter(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080-U+009F are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < utf8.size()) {
      auto next = static_cast<std::uint8_t>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool HasFormatControl(std::string_view utf8) {
  while (!utf8.empty()) {
    char32_t c = 0;
    std::size_t n = SequenceAt(utf8, c);
    if (n == 0) return false;  // not UTF-8: the caller's other checks say so
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
      return true;
    utf8.remove_prefix(n);
  }
  return false;
}

std::u32string CodePointsOf(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c = 0;
    std::size_t n = SequenceAt(utf8, c);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    out += c;
    utf8.remove_prefix(n);
  }
  return out;
}

std::string_view TrimUnicodeSpace(std::string_view utf8) {
  // Leading: step over whole characters while they are spaces.
  while (!utf8.empty()) {
    char32_t c = 0;
    std::size_t n = SequenceAt(utf8, c);
    if (n == 0 || !IsUnicodeSpace(c)) break;
    utf8.remove_prefix(n);
  }
  // Trailing: find the start of the last character, test it, drop it.
  while (!utf8.empty()) {
    std::size_t start = utf8.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    std::string_view last = utf8.substr(start);
    char32_t c = 0;
    std::size_t n = SequenceAt(last, c);
    if (n != last.size() || !IsUnicodeSpace(c)) break;
    utf8.remove_suffix(last.size());
  }
  return utf8;
}
