#include "pure/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437, EveryByteHasADistinctGlyphThatMapsBack) {
  std::set<char32_t> seen;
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

}  // namespace
