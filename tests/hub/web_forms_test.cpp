// The wall's forms for the web: the page, the script's events, the JSON,
// the Atom feed and the figures.
#include <gtest/gtest.h>

#include "hub/logic/metrics_text.h"
#include "hub/logic/wall_atom.h"
#include "hub/logic/wall_json.h"
#include "hub/logic/wall_page.h"
#include "hub/logic/web_assets.h"

namespace {

// Posted at 1796156100 seconds, which is 2026-12-01 20:15:00 UTC; the expected strings below spell
// that out and break if it changes.
WallEntry Entry(std::int64_t id, std::string text, std::string alias = "Sam",
                std::string bbs = "Test BBS") {
  return WallEntry{id, std::move(text), std::move(alias), std::move(bbs), 1796156100, "acct"};
}

std::vector<std::tuple<int, int, std::string>> Runs(const std::vector<ColourRun>& runs) {
  std::vector<std::tuple<int, int, std::string>> out;
  out.reserve(runs.size());
  for (const ColourRun& r : runs) out.emplace_back(r.fore, r.back, r.text);
  return out;
}

TEST(WallPage, ColoursAsTheDoorDrawsThem) {
  // Code 12 sets the foreground to 12. Code 17 sets the background to 17 - 16 = 1 and keeps the
  // foreground, so " on blue" is 12 on 1. That background then runs on through the alias and the
  // BBS name.
  OnelinerLook look = LookOf(Entry(1, "plain |12red|17 on blue", "|13Mags", "Cave"));
  using R = std::vector<std::tuple<int, int, std::string>>;
  EXPECT_EQ(Runs(look.text), (R{{7, 0, "plain "}, {12, 0, "red"}, {12, 1, " on blue"}}));
  // The brackets carry the colours the text left; the alias starts white.
  EXPECT_EQ(Runs(look.alias), (R{{12, 1, "["}, {13, 1, "Mags"}, {7, 1, "]"}}));
  EXPECT_EQ(Runs(look.bbs), (R{{7, 1, " - "}, {9, 1, "Cave"}}));
  // A bar that starts no code is text.
  EXPECT_EQ(Runs(LookOf(Entry(1, "a|b")).text), (R{{7, 0, "a|b"}}));
}

TEST(WallPage, EveryValueIsText) {
  std::string page =
      RenderWallPage("<title>{{title}}</title><ol>{{oneliners}}</ol>{{other}}", "<Net> & \"co\"",
                     {Entry(7, "<script>alert('x')</script> &amp;", "<b>", "\"q\"")});
  EXPECT_NE(page.find("<title>&lt;Net&gt; &amp; &quot;co&quot;</title>"), std::string::npos);
  // The text already holds an escaped ampersand. It is escaped once more, so the reader sees the
  // characters as typed.
  EXPECT_NE(page.find("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; &amp;amp;"),
            std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;q&quot;"), std::string::npos);
  // The template passed in has no script tag, so one found here could only have come from an
  // entry.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"oneliner\" id=\"o7\" data-id=\"7\">"), std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2026-12-01T20:15:00Z\">2026-12-01 20:15 UTC</time>"),
            std::string::npos);
  EXPECT_NE(page.find("{{other}}"), std::string::npos);  // an unknown name stays as it is
  // The real template has both places and loads nothing from elsewhere.
  EXPECT_NE(kWallPageTemplate.find("{{title}}"), std::string_view::npos);
  EXPECT_NE(kWallPageTemplate.find("{{oneliners}}"), std::string_view::npos);
  EXPECT_EQ(kWallPageTemplate.find("http"), std::string_view::npos);
  EXPECT_EQ(kWallPageTemplate.find("<style"), std::string_view::npos);
  EXPECT_EQ(kWallPageTemplate.find("<script>"), std::string_view::npos);
}

TEST(WallPage, TheEventIsOneLineOfJson) {
  std::string data = RenderPageEventData({Entry(3, "a\"</script>\\|14b"), Entry(2, "c")});
  EXPECT_EQ(
      data,
      "{\"oneliners\":[{\"id\":3,\"posted\":\"2026-12-01T20:15:00Z\",\"text\":"
      "[[7,0,\"a\\\"\\u003c/script\\u003e\\\\\"],[14,0,\"b\"]],\"alias\":[[14,0,\"[\"],"
      "[15,0,\"Sam\"],[7,0,\"]\"]],\"bbs\":[[7,0,\" - \"],[9,0,\"Test BBS\"]]},"
      "{\"id\":2,\"posted\":\"2026-12-01T20:15:00Z\",\"text\":[[7,0,\"c\"]],\"alias\":"
      "[[7,0,\"[\"],[15,0,\"Sam\"],[7,0,\"]\"]],\"bbs\":[[7,0,\" - \"],[9,0,\"Test BBS\"]]}]}");
}

TEST(WallJson, Escapes) {
  std::string out;
  AppendJsonString(out, "q\" b\\ \n\t\x01 <&> \xE2\x80\xA8 caf\xC3\xA9 \xFF");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\n\\t\\u0001 \\u003c\\u0026\\u003e \\u2028 café \xEF\xBF\xBD\"");
  // No account is given and the time is 0, so the account is written as null and the time as the
  // start of 1970.
  WallEntry imported{5, "t", "a", "b", 0};
  EXPECT_EQ(RenderWallJson({imported}),
            "{\"oneliners\":[\n{\"id\":5,\"text\":\"t\",\"alias\":\"a\",\"bbs\":\"b\","
            "\"account\":null,\"posted\":\"1970-01-01T00:00:00Z\"}\n]}\n");
  EXPECT_EQ(RenderWallJson({}), "{\"oneliners\":[\n]}\n");
  std::string stored;
  // The removal time is in milliseconds, unlike the posting time in seconds: 1796156160000 is 60
  // seconds after the post, hence 20:16.
  AppendStoredOnelinerJson(stored, Entry(1, "x"), 1796156160000);
  EXPECT_NE(stored.find(",\"account\":\"acct\",\"posted\":\"2026-12-01T20:15:00Z\","
                        "\"removed\":\"2026-12-01T20:16:00Z\"}"),
            std::string::npos);
}

TEST(WallAtom, IdsAreTheHubsAndStayPut) {
  std::string hub = "0123456789abcdef0123456789abcdef";
  // The 32 hex digits are grouped as a UUID, with the version digit c and the variant digit 0 both
  // overwritten by 8. Id 0 keeps the hub's own last digits, while id 42 puts 2a in their place, so
  // the same hub and id give the same name each time.
  EXPECT_EQ(FeedUrn(hub, 0), "urn:uuid:01234567-89ab-8def-8123-456789abcdef");
  EXPECT_EQ(FeedUrn(hub, 42), "urn:uuid:01234567-89ab-8def-8000-00000000002a");
  std::vector<WallEntry> many;
  // Sixty entries, highest id first; the feed holds kFeedEntries of them, t60 included.
  for (int i = 60; i > 0; --i) many.push_back(Entry(i, "|12t" + std::to_string(i)));
  std::string feed = RenderWallAtom("Net & co", hub, many);
  std::size_t entries = 0;
  for (std::size_t at = feed.find("<entry>"); at != std::string::npos;
       at = feed.find("<entry>", at + 1))
    ++entries;
  EXPECT_EQ(entries, kFeedEntries);
  EXPECT_NE(feed.find("<title>Net &amp; co</title>"), std::string::npos);
  EXPECT_NE(feed.find("<title>t60</title>"), std::string::npos);  // no pipe codes
  EXPECT_NE(feed.find("<author><name>Sam at Test BBS</name></author>"), std::string::npos);
  // With alias and BBS name both empty, the author element still gets a name.
  EXPECT_NE(RenderWallAtom("t", hub, {WallEntry{1, "x", "", "", 0}}).find("<name>anonymous</name>"),
            std::string::npos);
}

TEST(Metrics, TheTextFormat) {
  MetricsSnapshot m;
  m.requests = {{"wall_xml", "200", 12}, {"none", "404", 1}};
  m.postsStored = 3;
  m.refused = {{"banned", 2}};
  // The snapshot counts each bucket by itself, while the text is cumulative: 2 up to 0.001, still
  // 2 up to 0.005, then 2 + 1 = 3 from 0.01 on. The count line shows the same total.
  m.storeBuckets[0] = 2;
  m.storeBuckets[3] = 1;
  m.storeSecondsSum = 0.0125;
  std::string text = RenderMetrics(m);
  for (const char* line : {
           "# TYPE quipwal_hub_http_requests_total counter\n",
           "quipwal_hub_http_requests_total{route=\"wall_xml\",status=\"200\"} 12\n",
           "quipwal_hub_posts_stored_total 3\n",
           "quipwal_hub_posts_refused_total{reason=\"banned\"} 2\n",
           "quipwal_hub_post_store_seconds_bucket{le=\"0.001\"} 2\n",
           "quipwal_hub_post_store_seconds_bucket{le=\"0.005\"} 2\n",
           "quipwal_hub_post_store_seconds_bucket{le=\"0.01\"} 3\n",
           "quipwal_hub_post_store_seconds_bucket{le=\"+Inf\"} 3\n",
           "quipwal_hub_post_store_seconds_sum 0.0125\n",
           "quipwal_hub_post_store_seconds_count 3\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
