/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions, for single
 * characters and whole texts. Two views of the bytes below 0x20 are kept apart: Cp437ToUnicode and
 * Cp437ToUtf8 give them their glyphs, while Cp437TextToUtf8 leaves them as control bytes. The byte
 * forms are also run through Utf8Decoder, so encoder and decoder have to agree.
 */
#include "pure/cp437.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Cp437, EveryByteHasADistinctGlyphThatMapsBack) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows as a space, the glyph 0x20 already has; the way back from
  // a space gives 0x20.
  for (int b = 1; b < 256; ++b) {
    char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its glyph";
    std::optional<std::uint8_t> back = UnicodeToCp437(u);
    ASSERT_TRUE(back.has_value()) << "byte " << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(UnicodeToCp437(U' '), std::optional<std::uint8_t>(0x20));
}

TEST(Cp437, KnownGlyphs) {
  struct {
    std::uint8_t byte;
    char32_t glyph;
  } const cases[] = {
      {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x0D, U'♪'}, {0x10, U'►'},      {0x18, U'↑'},
      {0x1B, U'←'}, {0x1F, U'▼'}, {0x41, U'A'}, {0x7F, U'⌂'}, {0x80, U'Ç'},      {0x82, U'é'},
      {0x9E, U'₧'}, {0xB0, U'░'}, {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'},      {0xE1, U'ß'},
      {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437, CharactersOutsideTheSetHaveNoByte) {
  EXPECT_FALSE(UnicodeToCp437(U'€').has_value());
  EXPECT_FALSE(UnicodeToCp437(U'\U0001F600').has_value());
  EXPECT_FALSE(UnicodeToCp437(U'\u00C0').has_value());  // À is not in the PC's set
}

TEST(Cp437, TextAsUtf8) {
  EXPECT_EQ(Cp437ToUtf8("Caf\x82 \xC9\xCD\xBB \x01"), "Café ╔═╗ ☺");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

TEST(Cp437, Utf8EncodingOfEachLength) {
  std::string out;
  AppendUtf8(out, U'a');
  AppendUtf8(out, U'é');
  AppendUtf8(out, U'╔');
  AppendUtf8(out, U'\U0001F600');
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80");
}

TEST(Cp437, UpperHalfForUtf8RoundTripsThroughADecoderToTheGlyphs) {
  for (int b = 0; b < 256; ++b) {
    std::string_view form = Utf8OfCp437Byte(static_cast<std::uint8_t>(b));
    if (b < 0x80) {
      EXPECT_EQ(form, std::string(1, static_cast<char>(b))) << "byte " << b;
      continue;
    }
    Utf8Decoder d;
    std::vector<Utf8Decoder::Step> steps;
    for (char c : form) steps.push_back(d.Feed(static_cast<std::uint8_t>(c)));
    // This must stop the test on failure, since steps.back() on an empty vector is undefined.
    ASSERT_GE(form.size(), 2u) << "byte " << b;
    EXPECT_EQ(steps.back(), Utf8Decoder::Step::kChar) << "byte " << b;
    EXPECT_EQ(d.CodePoint(), Cp437ToUnicode(static_cast<std::uint8_t>(b))) << "byte " << b;
  }
  EXPECT_EQ(Utf8OfCp437Byte(0xB0), "░");
  EXPECT_EQ(Utf8OfCp437Byte(0xFF), "\u00A0");
  // ESC, CR, LF and 0x01 stay as they are, so colour sequences and line ends still work after the
  // conversion.
  EXPECT_EQ(Cp437TextToUtf8("\x1b[1;37m\xB3 \x82\r\n\x01"), "\x1b[1;37m│ é\r\n\x01");
}

TEST(Cp437, TextToUtf8IntoFillsWithWholeCharactersOnly) {
  std::string_view text = "a\xC9\xCD\xBB";  // a ╔═╗: 1 + 3 * 3 bytes
  std::array<char, 5> out{};
  // The call moves text past what it converted. 'a' and the first box character fill 4 of the 5
  // bytes; the next needs 3, so it stays in text for another call.
  std::size_t n = Cp437TextToUtf8Into(text, out);
  EXPECT_EQ(std::string(out.data(), n), "a╔");
  EXPECT_EQ(text, "\xCD\xBB");
  n = Cp437TextToUtf8Into(text, std::span<char>(out.data(), 2));
  EXPECT_EQ(n, 0u);  // no room for a whole one: nothing taken
  EXPECT_EQ(text.size(), 2u);
}

TEST(Cp437, Utf8TextToCodePage437) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii as it is", "Fish & chips |14", "Fish & chips |14"},
      {"letters and lines", "Café ╔═╗ ░▒▓ ½", "Caf\x82 \xC9\xCD\xBB \xB0\xB1\xB2 \xAB"},
      {"no-break space", "a\u00A0b",
       "a\xFF"
       "b"},
      {"not in the table", "€ À 😀", "? ? ?"},
      {"glyph of a control byte", "☺♪⌂", "???"},
      {"c1 control",
       "\xC2\x9B"
       "1m",
       "?1m"},
      {"malformed", "a\xC3(\xFF\x80", "a?(??"},
      {"overlong", "\xC1\xA9\xE0\x83\xA9", "?????"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"cut off at the end", "ok\xE2\x95", "ok?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8TextToCp437(c.in), c.out) << c.name;
}

}  // namespace
