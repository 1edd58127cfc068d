#include "pure/entities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A writer that shows which code point it was asked for.
void WriteCodePoint(char32_t cp, std::string& out) {
  out += "<U+" + std::to_string(static_cast<unsigned>(cp)) + ">";
}

std::string Cp437(std::string_view text) {
  return DecodeEntities(text, WriteCp437);
}

}  // namespace

TEST(DecodeEntities, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Fish &amp; chips", "Fish & chips"},
      {"&lt;3 &gt; &quot;q&quot; &apos;a&apos;", "<3 > \"q\" 'a'"},
      {"&#38;&#x26;&#0038;", "&&&"},
      {"&#xe9;t&#233;", "\x82t\x82"},        // both é: CP437 0x82
      {"&#x2591;&#9608;", "\xb0\xdb"},       // shade and full block
      {"&#x263A;", "?"},                     // a smiley: CP437's glyph for a control byte
      {"&#x4E2D;&#128512;", "??"},           // none in CP437
      {"a&#27;[6nb", "a[6nb"},               // a control character: dropped
      {"&#0;&#7;&#x7F;&#x85;&#159;x", "x"},  // C0, DEL and C1 controls
      {"&#160;", "\xff"},                    // no-break space is no control
      {"&#;&#x;&#xZZ;&#12a;", "&#;&#x;&#xZZ;&#12a;"},
      {"&nbsp; &AMP; &amp &", "&nbsp; &AMP; &amp &"},
      {"&#x110000;&#1114112;", "&#x110000;&#1114112;"},  // past U+10FFFF
      {"&#xD800;&#57343;", "&#xD800;&#57343;"},          // surrogates
      {"&#X26;", "&#X26;"},                              // XML writes x in lower case
      {"&&amp;amp;", "&&amp;"},                          // decoded once
      {"&#0000000000038;", "&#0000000000038;"},          // too many digits
      {"&#x10FFFF;", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437(c.in), c.out) << c.in;
}

TEST(DecodeEntities, TheWriterGetsEachCodePoint) {
  EXPECT_EQ(DecodeEntities("a&#x1F600;b&lt;", WriteCodePoint), "a<U+128512>b<U+60>");
  EXPECT_EQ(DecodeEntities("&#10;&#x9F;", WriteCodePoint), "");  // controls never reach it
}
