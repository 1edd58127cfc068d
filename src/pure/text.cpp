/*
 * String helpers built on ShortStr, whose constructors and appends do the cutting at 255 bytes, so
 * a longer result is shortened silently. Positions count from 1 and 0 means not found, so a failed
 * Pos passed to Copy gives an empty text. ParseNumber reports failure through its ok flag and
 * throws nothing.
 */
#include "pure/text.h"

#include <cstdint>

ShortStr& ShortStr::operator+=(std::string_view more) {
  // The size never exceeds the capacity, so this cannot wrap. With 250 bytes held, only the first
  // 5 of 10 more are added.
  std::size_t room = kCapacity - s_.size();
  s_.append(more.substr(0, room));
  return *this;
}

ShortStr& ShortStr::operator+=(char c) {
  if (s_.size() < kCapacity) s_.push_back(c);
  return *this;
}

ShortStr operator+(const ShortStr& a, std::string_view b) {
  ShortStr r = a;
  r += b;
  return r;
}

ShortStr operator+(const ShortStr& a, char b) {
  ShortStr r = a;
  r += b;
  return r;
}

std::size_t Pos(std::string_view needle, std::string_view text) {
  if (needle.empty()) return 0;
  std::size_t at = text.find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

ShortStr Copy(std::string_view text, std::size_t index, std::size_t count) {
  // An index past the end would make substr throw; a count past the end is cut by it, so
  // Copy("abc", 2, 5) gives "bc".
  if (index < 1 || index > text.size()) return ShortStr();
  return ShortStr(text.substr(index - 1, count));
}

ShortStr SplitFirst(char delimiter, ShortStr& source) {
  std::string_view s = source.view();
  std::size_t at = s.find(delimiter);
  if (at == std::string_view::npos) {
    ShortStr all = source;
    source.clear();
    return all;
  }
  // s views the bytes of source, so the head is copied out before source is replaced.
  ShortStr head(s.substr(0, at));
  source = ShortStr(s.substr(at + 1));
  return head;
}

ShortStr TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return ShortStr(text.substr(i));
}

ShortStr TrimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return ShortStr(text.substr(0, n));
}

ShortStr Trim(std::string_view text) {
  // The view is valid because the temporary from TrimRight lives until the whole expression is
  // done.
  return TrimLeft(TrimRight(text).view());
}

ShortStr UpperStr(std::string_view text) {
  std::string r(text.substr(0, ShortStr::kCapacity));
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ShortStr(r);
}

ShortStr LowerStr(std::string_view text) {
  std::string r(text.substr(0, ShortStr::kCapacity));
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ShortStr(r);
}

ShortStr IntToStr32(std::int32_t value) {
  return ShortStr(std::to_string(value));
}
ShortStr IntToStr(std::int16_t value) {
  return IntToStr32(value);
}
ShortStr IntToStr(std::uint16_t value) {
  return IntToStr32(value);
}

ParsedNumber ParseNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= text.size()) return {};
  // Magnitudes up to 2^31 are accepted so that "-2147483648" fits; hex texts
  // may fill all 32 bits ("$FFFFFFFF" is -1), as a 32-bit register would.
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return {};
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Checking after every digit keeps the magnitude within 32 bits, so the next 64-bit
    // multiplication cannot overflow however long the text is.
    if (magnitude > limit) return {};
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negating as unsigned avoids signed overflow: a magnitude of 0x80000000 stays 0x80000000, which
  // reads as -2147483648.
  if (negative) bits = ~bits + 1u;
  return {static_cast<std::int32_t>(bits), true};
}
