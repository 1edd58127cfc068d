/*
 * Checks how the wall's query is cut from a request target and turned into limit, before and
 * since. QueryOf takes what follows the question mark, and ParseWallQuery gives back either the
 * parsed query or a problem text. Refusals are compared word for word, so rewording a message
 * means changing the table here.
 */
#include "hub/logic/wall_query.h"

#include <gtest/gtest.h>

namespace {

TEST(WallQuery, WhatIsTaken) {
  EXPECT_EQ(QueryOf("/api/quipwall.json?limit=5"), "limit=5");
  EXPECT_EQ(QueryOf("/api/quipwall.json"), "");
  WallQueryCheck none = ParseWallQuery("");
  ASSERT_TRUE(none.query);
  EXPECT_FALSE(none.query->limit || none.query->before || none.query->since);
  // The largest limit still passes, and %34%32 decodes to the digits 42 before the number is read.
  WallQueryCheck page = ParseWallQuery("limit=1000&before=%34%32");
  ASSERT_TRUE(page.query) << page.problem;
  EXPECT_EQ(page.query->limit, 1000);
  EXPECT_EQ(page.query->before, 42);
  // INT64_MAX is the last id that fits; one more is refused in the next test, not wrapped.
  WallQueryCheck since = ParseWallQuery("since=9223372036854775807&limit=1");
  ASSERT_TRUE(since.query) << since.problem;
  EXPECT_EQ(since.query->since, INT64_MAX);
}

TEST(WallQuery, WhatIsRefused) {
  const struct {
    const char* query;
    const char* problem;
  } cases[] = {
      {"limit=0", "limit wants a number from 1 to 1000"},
      {"limit=1001", "limit wants a number from 1 to 1000"},
      {"limit=-5", "limit wants a number from 1 to 1000"},
      {"limit=5x", "limit wants a number from 1 to 1000"},
      {"limit=", "limit wants a number from 1 to 1000"},
      {"limit=1&limit=2", "limit is given twice"},
      {"before=0", "before wants a one-liner's id (a number)"},
      {"since=9223372036854775808", "since wants a one-liner's id (a number)"},
      {"before=5&since=2", "before and since cannot be given together"},
      {"after=5", "unknown parameter; the wall takes limit, before and since"},
      {"limit=%zz", "malformed query: a percent sign not followed by two hex digits"},
  };
  for (const auto& c : cases) {
    WallQueryCheck check = ParseWallQuery(c.query);
    EXPECT_FALSE(check.query) << c.query;
    EXPECT_EQ(check.problem, c.problem) << c.query;
  }
}

}  // namespace
