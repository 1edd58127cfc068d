/*
 * Checks the reading of an XML list of one-liners and of the timestamps in it. One document mixes
 * whole, partial and unusable entries to show that a defect costs at most its own entry or field,
 * and a table then tries the timestamp parser alone.
 */
#include "hub/logic/list_import.h"

#include <gtest/gtest.h>

namespace {

TEST(ListImport, ReadsTheDoorsSampleShape) {
  // CR LF line ends, as the door leaves a list it has normalised.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<oneliners>\r\n"
      "  <oneliner>\r\n    <id>4</id>\r\n    <text>Fish &amp; chips are &lt;3</text>\r\n"
      "    <alias>Marge</alias>\r\n    <bbsname>Seaside Node</bbsname>\r\n"
      "    <posted>2026-12-04 20:14</posted>\r\n  </oneliner>\r\n"
      "  <oneliner>\r\n    <text>caf&#233; &#x2591; &amp;lt; &bogus; &#0; &#xD800;</text>\r\n"
      "    <posted>2026-12-04T20:14:09Z</posted>\r\n  </oneliner>\r\n"
      "  <oneliner>\r\n    <alias>no text</alias>\r\n  </oneliner>\r\n"
      "  <oneliner>\r\n    <text>bad stamp</text>\r\n    <posted>yesterday</posted>\r\n"
      "  </oneliner>\r\n</oneliners>\r\n";
  std::vector<ListedOneliner> items = ParseOnelinerList(doc);
  // Four entries go in and three come out: the one without a text is dropped, so items[2] is the
  // fourth.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "Fish & chips are <3");
  EXPECT_EQ(items[0].alias, "Marge");
  EXPECT_EQ(items[0].bbsName, "Seaside Node");
  EXPECT_EQ(items[0].postedSeconds, 1796415240);
  // References are decoded once, so &amp;lt; ends as &lt; and not as <. Unknown names, NUL and
  // surrogates stay as written.
  EXPECT_EQ(items[1].text, "caf\xC3\xA9 \xE2\x96\x91 &lt; &bogus; &#0; &#xD800;");
  EXPECT_EQ(items[1].alias, "");
  EXPECT_EQ(items[1].postedSeconds, 1796415249);
  EXPECT_EQ(items[2].text, "bad stamp");
  EXPECT_FALSE(items[2].postedSeconds);
}

TEST(ListImport, Timestamps) {
  // Times count as UTC, and missing seconds as zero. The whole string must match, so even a
  // trailing space gives nullopt.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1970-01-01 00:00", 0},
      {"2026-12-01 20:11", 1796155860},
      {"2026-12-01 20:11:05", 1796155865},
      {"2026-12-01T20:11:05Z", 1796155865},
      {"2024-02-29 12:00", 1709208000},
      {"2023-02-29 12:00", std::nullopt},
      {"2026-13-01 00:00", std::nullopt},
      {"2026-12-01 24:00", std::nullopt},
      {"2026-12-01 20:11 ", std::nullopt},
      {"2026-12-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParseTimestamp(text), seconds) << text;
}

}  // namespace
