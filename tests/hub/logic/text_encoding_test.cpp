/*
 * Checks how posted bytes become UTF-8 text and how that text is then counted, screened for
 * control characters and trimmed. The conversion is all or nothing: well-formed UTF-8 is kept as
 * it is, and one bad sequence makes the whole input read as CP437.
 */
#include "hub/logic/text_encoding.h"

#include <gtest/gtest.h>

namespace {

// Where wellFormed is true, utf8 equals bytes; where it is false, utf8 holds one CP437 character
// for each input byte.
struct EncodingCase {
  std::string bytes;
  bool wellFormed;
  std::string utf8;  // what a post of these bytes becomes
};

TEST(TextEncoding, PostedBytesBecomeUtf8) {
  // In the mixed row C3 A9 alone would be é, but the stray 82 spoils the string, so the three
  // bytes become three characters: ├, ⌐ and é.
  const EncodingCase cases[] = {
      {"plain ASCII", true, "plain ASCII"},
      {"", true, ""},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},            // UTF-8 kept
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},  // U+1F600 kept
      {"caf\x82", false, "caf\xC3\xA9"},               // CP437 0x82 is é
      {"\xB0\xB1\xB2\xDB", false, "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88"},  // shades
      {"\xC3\xA9\x82", false, "\xE2\x94\x9C\xE2\x8C\x90\xC3\xA9"},  // mixed: all of it is CP437
      {"\xC0\x80", false, "\xE2\x94\x94\xC3\x87"},                  // overlong NUL
      {"\xE0\x80\xAF", false, "\xCE\xB1\xC3\x87\xC2\xBB"},          // overlong slash
      {"\xED\xA0\x80", false, "\xCF\x86\xC3\xA1\xC3\x87"},          // a surrogate
      {"\xF4\x90\x80\x80", false, "\xE2\x8C\xA0\xC3\x89\xC3\x87\xC3\x87"},  // past U+10FFFF
      {"\xC3", false, "\xE2\x94\x9C"},                                      // cut short
      {"\xFF", false, "\xC2\xA0"},  // CP437 0xFF: no-break space
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.wellFormed) << c.bytes;
    EXPECT_EQ(PostedBytesToUtf8(c.bytes), c.utf8) << c.bytes;
  }
}

TEST(TextEncoding, CountsCharactersNotBytes) {
  EXPECT_EQ(CountCharacters(""), 0u);
  EXPECT_EQ(CountCharacters("abc"), 3u);
  EXPECT_EQ(CountCharacters("caf\xC3\xA9"), 4u);
  // Seven bytes, two characters: a three-byte shade and a four-byte emoji.
  EXPECT_EQ(CountCharacters("\xE2\x96\x91\xF0\x9F\x98\x80"), 2u);
}

TEST(TextEncoding, ControlCharacters) {
  struct Case {
    std::string utf8;
    // ascii covers tab, newline and DEL; any adds controls such as U+0085 and U+009B, which take
    // two bytes in UTF-8. U+00A0 lies just past that range and is no control.
    bool ascii, any;
  };
  const Case cases[] = {
      {"fine text", false, false},   {"bell\x07", true, true},        {"tab\there", true, true},
      {"line\nend", true, true},     {"del\x7F", true, true},         {"nel \xC2\x85", false, true},
      {"csi \xC2\x9B", false, true}, {"nbsp \xC2\xA0", false, false}, {"e \xC3\xA9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasAsciiControl(c.utf8), c.ascii) << c.utf8;
    EXPECT_EQ(HasControlCharacter(c.utf8), c.any) << c.utf8;
  }
}

TEST(TextEncoding, TrimsUnicodeSpaceAtTheEndsOnly) {
  // Whole characters have to go: cutting single bytes could leave half of a no-break space (C2 A0)
  // behind.
  const std::pair<std::string, std::string> cases[] = {
      {"  hello  ", "hello"},
      {"\xC2\xA0hi\xC2\xA0", "hi"},              // no-break space
      {"\xE3\x80\x80wide\xE2\x80\x83", "wide"},  // ideographic space, em space
      {"in  side", "in  side"},
      {"   ", ""},
      {"", ""},
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimUnicodeSpace(in), out) << in;
}

}  // namespace
