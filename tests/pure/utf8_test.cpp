/*
 * Checks a UTF-8 decoder that is fed one byte at a time, and the encoder against it. DecodePieces
 * drives one decoder over several pieces and writes what it reports as readable text, so a table
 * row can show characters, errors and an unfinished end in order. The decoder keeps a begun
 * character between calls until it is complete, broken off or reset.
 */
#include "pure/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "U+00E9 ": at least four hex digits.
std::string CodePointName(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  // Digits come out lowest first and go in at the front: 0xE9 gives 9, then E, then two zeros of
  // padding. The size test also makes code point 0 print as 0000.
  for (; c != 0 || digits.size() < 4; c >>= 4) digits.insert(digits.begin(), kHex[c & 0xF]);
  return "U+" + digits + " ";
}

// What a decoder makes of bytes fed in pieces: each character as U+XXXX, each
// ill-formed piece as "!", a character still begun at the end as "...".
std::string DecodePieces(const std::vector<std::string>& pieces) {
  Utf8Decoder d;
  std::string out;
  for (const std::string& piece : pieces) {
    for (std::size_t i = 0; i < piece.size();) {
      Utf8Decoder::Step step = d.Feed(static_cast<std::uint8_t>(piece[i]));
      if (step == Utf8Decoder::Step::kChar) {
        out += CodePointName(d.CodePoint());
      } else if (step == Utf8Decoder::Step::kInvalid || step == Utf8Decoder::Step::kCutShort) {
        out += "! ";
      }
      // On kCutShort the byte only ended the character before it and has not been used, so the
      // same byte is fed again. In C3 C3 A9 the second C3 first yields "!", then starts the
      // character that A9 completes.
      if (step != Utf8Decoder::Step::kCutShort) ++i;
    }
  }
  if (d.Pending()) out += "...";
  return out;
}

std::string Decode(const std::string& bytes) {
  return DecodePieces({bytes});
}

}  // namespace

TEST(Utf8Decoder, WellFormedAndIllFormedSequences) {
  // Ill-formed input is refused at the first byte that cannot fit. E0 83 A9 would be an overlong
  // U+00E9: 83 is below what may follow E0, so it cuts E0 short, then counts as a stray byte
  // itself, and A9 is another, which makes three errors.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "a\x7f", "U+0061 U+007F "},
      {"two bytes", "\xc3\xa9", "U+00E9 "},
      {"three bytes", "\xe2\x95\x94", "U+2554 "},
      {"four bytes", "\xf0\x9f\x98\x80", "U+1F600 "},
      {"the first of each length", "\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80",
       "U+0080 U+0800 U+10000 "},
      {"the last of each length", "\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf",
       "U+07FF U+FFFF U+10FFFF "},
      {"around the surrogates", "\xed\x9f\xbf\xee\x80\x80", "U+D7FF U+E000 "},
      {"stray continuation",
       "\x80"
       "a",
       "! U+0061 "},
      {"C0 and C1 leads: overlong", "\xc0\xaf\xc1\xbf", "! ! ! ! "},
      {"overlong three bytes", "\xe0\x83\xa9", "! ! ! "},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", "! ! ! ! "},
      {"surrogate", "\xed\xa0\x80", "! ! ! "},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "! ! ! ! "},
      {"no lead F5-FF", "\xf5\xff", "! ! "},
      {"cut short by ascii",
       "\xe2\x95"
       "a",
       "! U+0061 "},
      {"cut short by a lead", "\xc3\xc3\xa9", "! U+00E9 "},
      {"cut short at the end", "\xf0\x9f\x98", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.name;
}

TEST(Utf8Decoder, CharacterSplitAcrossReadsIsJoined) {
  // Pieces stand for separate reads; a break inside a character must not show in the result.
  EXPECT_EQ(DecodePieces({"\xc3", "\xa9"}), "U+00E9 ");
  EXPECT_EQ(DecodePieces({"\xf0", "\x9f\x98", "\x80", "b"}), "U+1F600 U+0062 ");
  EXPECT_EQ(DecodePieces({"\xe0", "\x80"}), "! ! ");  // the range check holds across reads too
}

TEST(Utf8Decoder, ResetForgetsACharacterBegun) {
  Utf8Decoder d;
  EXPECT_EQ(d.Feed(0xE2), Utf8Decoder::Step::kPending);
  d.Reset();
  EXPECT_FALSE(d.Pending());
  // 0x95 could continue the character begun by E2, so only a real reset makes it a stray byte.
  EXPECT_EQ(d.Feed(0x95), Utf8Decoder::Step::kInvalid);
}

TEST(Utf8Decoder, EncodesWhatItDecodes) {
  // The values include the last two-byte and first three-byte character, the first four-byte one
  // and the highest code point of all.
  for (char32_t c : {U'\u0000', U'a', U'\u00A0', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000',
                     U'\U0010FFFF'}) {
    std::string bytes;
    AppendUtf8(bytes, c);
    Utf8Decoder d;
    // Starting from kInvalid makes the test fail if nothing was encoded. A character completed too
    // early would show as well, since the last byte would then not report kChar.
    Utf8Decoder::Step last = Utf8Decoder::Step::kInvalid;
    for (char b : bytes) last = d.Feed(static_cast<std::uint8_t>(b));
    EXPECT_EQ(last, Utf8Decoder::Step::kChar) << static_cast<unsigned>(c);
    EXPECT_EQ(d.CodePoint(), c);
  }
}
