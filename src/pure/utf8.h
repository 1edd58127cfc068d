// UTF-8: the one home of what is a character, for the sysop's keyboard, the
// caller's line and the list alike.
//
// Well-formed only, as Unicode's table of well-formed byte sequences has it:
// no overlong forms, no surrogates (U+D800-U+DFFF), nothing past U+10FFFF.
// The decoder takes a byte at a time and keeps its state between bytes, so a
// character split across reads is joined. An ill-formed sequence comes out
// in the pieces a standard decoder replaces with one U+FFFD each (a lead byte
// and the continuation bytes that fit it so far; every other stray byte on
// its own).
#pragma once

#include <cstdint>
#include <string>

class Utf8Decoder {
 public:
  enum class Step : std::uint8_t {
    kChar,      // the byte ended a character: CodePoint()
    kPending,   // the byte began or continued a character
    kInvalid,   // the byte is no part of a character: taken, and ill-formed
    kCutShort,  // the character begun before is ill-formed: this byte did not
                // fit it and is not taken (feed it again)
  };

  Step Feed(std::uint8_t byte);
  // The character the last kChar ended.
  char32_t CodePoint() const { return codePoint_; }
  // True while a character is begun and not ended.
  bool Pending() const { return left_ > 0; }
  // Forgets a character begun.
  void Reset() { left_ = 0; }

 private:
  char32_t codePoint_ = 0;
  std::uint8_t left_ = 0;      // continuation bytes still to come
  std::uint8_t lower_ = 0x80;  // the range of the next one
  std::uint8_t upper_ = 0xBF;
};

// Appends a character (up to U+10FFFF) encoded in UTF-8.
void AppendUtf8(std::string& out, char32_t ch);
