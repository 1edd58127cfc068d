/*
 * Fixes the exact bytes of the wall document and the pieces it is built from: escaping, timestamps
 * and the entity tag. Entries are rendered in the order given, and the tag is computed from the
 * finished document, so any change in layout also changes what a client's If-None-Match is
 * compared with.
 */
#include "hub/logic/wall_xml.h"

#include <gtest/gtest.h>

namespace {

TEST(WallXml, LayoutIsByteExact) {
  // The second entry covers the edges: an empty bbsname still gets both its tags, and time 0 is
  // the epoch rather than a blank.
  std::vector<WallEntry> entries = {
      {42, "Fish & chips are <3", "Marge \"M\"", "Sea's Node", 1796156100},
      {7, "caf\xC3\xA9 |14yellow", "Ren\xC3\xA9", "", 0},
  };
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<oneliners>\n"
      "  <oneliner>\n"
      "    <id>42</id>\n"
      "    <text>Fish &amp; chips are &lt;3</text>\n"
      "    <alias>Marge &quot;M&quot;</alias>\n"
      "    <bbsname>Sea&apos;s Node</bbsname>\n"
      "    <posted>2026-12-01T20:15:00Z</posted>\n"
      "  </oneliner>\n"
      "  <oneliner>\n"
      "    <id>7</id>\n"
      "    <text>caf\xC3\xA9 |14yellow</text>\n"
      "    <alias>Ren\xC3\xA9</alias>\n"
      "    <bbsname></bbsname>\n"
      "    <posted>1970-01-01T00:00:00Z</posted>\n"
      "  </oneliner>\n"
      "</oneliners>\n";
  EXPECT_EQ(RenderWallXml(entries), expected);
  // An empty wall keeps its root element, with the opening and closing tags on lines of their own.
  EXPECT_EQ(RenderWallXml({}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oneliners>\n</oneliners>\n");
}

TEST(WallXml, NoValueBreaksTheLineLayout) {
  // However a value got into the database, each one-liner stays seven lines
  // and the door's cut (after the first ">", before the next "<") finds it.
  std::string doc = RenderWallXml({{1, "a\nb\r<c>\x01", "x>y", "</bbsname>", 0}});
  std::size_t lines = 0;
  // Adds 1 for each newline, since the comparison yields a bool.
  for (char c : doc) lines += c == '\n';
  EXPECT_EQ(lines, 3u + 7u);  // header, seven lines, closing tag
  // Newline and CR become character references, which keeps the line whole. XML 1.0 has no way to
  // carry byte 01, even as a reference, so U+FFFD takes its place.
  EXPECT_NE(doc.find("<text>a&#10;b&#13;&lt;c&gt;\xEF\xBF\xBD</text>\n"), std::string::npos);
  EXPECT_NE(doc.find("<bbsname>&lt;/bbsname&gt;</bbsname>\n"), std::string::npos);
}

TEST(WallXml, EscapesTheFiveCharacters) {
  EXPECT_EQ(XmlEscape("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
  // Text that already looks escaped is escaped again, so XmlEscape must be applied exactly once to
  // a value.
  EXPECT_EQ(XmlEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(XmlEscape("plain \xE2\x96\x91"), "plain \xE2\x96\x91");
}

TEST(WallXml, UtcTimestamps) {
  // The first two 2000 rows are one day (86400 s) apart across a leap day, and -1 must round down
  // into 1969, not towards zero.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"},
      {951868800, "2000-03-01T00:00:00Z"},  {1709164800 + 86399, "2024-02-29T23:59:59Z"},
      {1798761599, "2026-12-31T23:59:59Z"}, {4102444800, "2100-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatUtcTimestamp(seconds), text);
}

TEST(WallXml, EntityTags) {
  // The two documents differ in one letter of the bbsname, which is enough to change the tag.
  std::string a = RenderWallXml({{1, "a", "b", "c", 0}});
  std::string b = RenderWallXml({{1, "a", "b", "d", 0}});
  std::string tag = WallEntityTag(a);
  EXPECT_EQ(tag, WallEntityTag(a));
  EXPECT_NE(tag, WallEntityTag(b));
  // Sixteen characters between two quotes; the substr(1, 16) row below relies on this.
  ASSERT_EQ(tag.size(), 18u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');

  const std::pair<std::string, bool> cases[] = {
      {tag, true},
      {"W/" + tag, true},  // weak comparison
      {"\"other\", " + tag, true},
      {" \"other\" ,\t" + tag + " ", true},
      {"*", true},
      {"", false},
      {"\"other\"", false},
      {tag.substr(1, 16), false},  // the tag without its quotes
      {WallEntityTag(b), false},
  };
  for (const auto& [header, hit] : cases) EXPECT_EQ(IfNoneMatchHits(header, tag), hit) << header;
}

}  // namespace
