// Text helpers of the door: the 255-byte ShortStr and the small string
// operations every part of the door uses. Bytes are never converted: the
// texts are code page 437, and only ASCII letters change case.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// A byte string of 0 to 255 bytes. Every way of making or growing one cuts
// the result at 255, so a ShortStr can never hold more.
class ShortStr {
 public:
  static constexpr std::size_t kCapacity = 255;

  ShortStr() = default;
  ShortStr(const char* text) : ShortStr(std::string_view(text)) {}
  ShortStr(std::string_view text) : s_(text.substr(0, kCapacity)) {}
  ShortStr(const std::string& text) : ShortStr(std::string_view(text)) {}

  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  operator std::string_view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }

  // Byte at a 0-based index, as an unsigned value.
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(s_[i]); }
  char operator[](std::size_t i) const { return s_[i]; }
  char back() const { return s_.back(); }

  ShortStr& operator+=(std::string_view more);
  ShortStr& operator+=(char c);
  void pop_back() { s_.pop_back(); }
  void clear() { s_.clear(); }

  friend bool operator==(const ShortStr& a, const ShortStr& b) { return a.s_ == b.s_; }
  friend bool operator==(const ShortStr& a, std::string_view b) { return a.s_ == b; }
  friend bool operator==(const ShortStr& a, const char* b) { return a.s_ == b; }

 private:
  std::string s_;
};

// For test output: the bytes in quotes.
void PrintTo(const ShortStr& s, std::ostream* os);

ShortStr operator+(const ShortStr& a, std::string_view b);
ShortStr operator+(const ShortStr& a, char b);

// Position (from 1) of the first occurrence of needle in text, 0 when absent.
std::size_t Pos(std::string_view needle, std::string_view text);
// Up to count bytes from position index (from 1); empty past the end.
ShortStr Copy(std::string_view text, std::size_t index, std::size_t count);

// The text before the first delimiter; that text and the delimiter leave the
// source. Without the delimiter the whole source is returned and it is emptied.
ShortStr SplitFirst(char delimiter, ShortStr& source);

ShortStr TrimLeft(std::string_view text);   // leading byte-32 spaces removed
ShortStr TrimRight(std::string_view text);  // trailing byte-32 spaces removed
ShortStr Trim(std::string_view text);
ShortStr UpperStr(std::string_view text);  // a-z to A-Z only
ShortStr LowerStr(std::string_view text);  // A-Z to a-z only

ShortStr IntToStr(std::int16_t value);
ShortStr IntToStr(std::uint16_t value);
// Wider forms for values the door computes in 32 bits (no filling to a width).
ShortStr IntToStr32(std::int32_t value);

// Leading spaces, an optional sign, then "$" and hex digits or decimal digits
// to the end. The value is 32-bit; anything else, or a value that does not
// fit, is no number and gives 0.
struct ParsedNumber {
  std::int32_t value = 0;
  bool ok = false;
};
ParsedNumber ParseNumber(std::string_view text);
