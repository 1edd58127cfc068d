/*
 * Takes patterns through the two steps a ban needs before it works: CheckBanPattern turns a kind
 * and a text into a ban or a problem, and a BanList holding that ban is asked whether a post's
 * text, alias and BBS name meet it. The tests pin what each kind matches, which patterns are
 * refused, and that the answer of Match is the id of the ban that caught the post.
 */
#include "hub/logic/bans.h"

#include <gtest/gtest.h>

namespace {

// One ban tried on one post. A words ban is judged by text alone and an alias ban by alias and
// bbs, so the other columns hold fillers such as "x".
struct MatchCase {
  BanKind kind;
  const char* pattern;
  const char* text;
  const char* alias;
  const char* bbs;
  bool matches;
};

TEST(Bans, WhatEachKindMatches) {
  const MatchCase cases[] = {
      // Words: whole, in a row, any case, the signs between them not counting.
      {BanKind::kWords, "spam", "Buy SPAM now", "a", "b", true},
      {BanKind::kWords, "spam", "spammer here", "a", "b", false},
      {BanKind::kWords, "spam", "no-spam!", "a", "b", true},
      {BanKind::kWords, "buy now", "please, BUY -- now!", "a", "b", true},
      {BanKind::kWords, "buy now", "now buy", "a", "b", false},
      {BanKind::kWords, "buy now", "buy it now", "a", "b", false},
      // Pipe codes and capitals hide nothing; letters beyond ASCII fold too.
      {BanKind::kWords, "spam", "|12SP|14am", "a", "b", true},
      {BanKind::kWords, "café", "CAFÉ open", "a", "b", true},
      {BanKind::kWords, "дом", "Мой ДОМ", "a", "b", true},
      {BanKind::kWords, "spam", "the alias is spam", "spam", "b", true},
      {BanKind::kWords, "spam", "text", "spam", "spam", false},  // words look at the text only
      // Alias at a BBS: both whole, any case; * for any BBS.
      {BanKind::kAlias, "Pixel@The Neon Cave", "x", "pixel", "THE NEON CAVE", true},
      {BanKind::kAlias, "Pixel@The Neon Cave", "x", "Pixel", "Neon Cave", false},
      {BanKind::kAlias, "Pixel@The Neon Cave", "x", "Pixel2", "The Neon Cave", false},
      {BanKind::kAlias, "Pixel@*", "x", "|13PIXEL", "Anywhere", true},
      {BanKind::kAlias, "D@rk@Cave", "x", "d@rk", "cave", true},  // the last @ divides
      {BanKind::kAlias, "@Cave", "x", "", "Cave", true},
      {BanKind::kAlias, "@Cave", "x", "Sam", "Cave", false},
  };
  for (const MatchCase& c : cases) {
    BanCheck check = CheckBanPattern(c.kind, c.pattern);
    // Stops the whole test at a refused pattern, since the lines below dereference the ban.
    ASSERT_TRUE(check.ban) << c.pattern << ": " << check.problem;
    // The id can be any number here: only whether Match answers is compared.
    check.ban->id = 7;
    BanList list({*check.ban});
    EXPECT_EQ(list.Match(c.text, c.alias, c.bbs).has_value(), c.matches)
        << c.pattern << " / " << c.text << " / " << c.alias << "@" << c.bbs;
  }
}

TEST(Bans, PatternsThatAreNone) {
  EXPECT_FALSE(CheckBanPattern(BanKind::kAlias, "no at sign").ban);
  EXPECT_FALSE(CheckBanPattern(BanKind::kAlias, "@*").ban);  // every alias-less post anywhere
  EXPECT_FALSE(CheckBanPattern(BanKind::kWords, "  ?! ").ban);
  EXPECT_FALSE(CheckBanPattern(BanKind::kWords, "a\tb").ban);
  BanCheck trimmed = CheckBanPattern(BanKind::kWords, "  buy now ");
  ASSERT_TRUE(trimmed.ban);
  EXPECT_EQ(trimmed.ban->pattern, "buy now");
  EXPECT_EQ(BanKindNamed("alias"), BanKind::kAlias);
  EXPECT_FALSE(BanKindNamed("nick"));
}

TEST(Bans, TheFirstMatchingBanIsNamed) {
  // "free warez" from Sam meets both bans and gives 3, the one standing first; "hello" meets only
  // the alias ban and gives 5.
  BanList list({{3, BanKind::kWords, "warez"}, {5, BanKind::kAlias, "Sam@*"}});
  EXPECT_EQ(list.Match("free warez", "Sam", "x"), 3);
  EXPECT_EQ(list.Match("hello", "sam", "x"), 5);
  EXPECT_FALSE(list.Match("hello", "Sammy", "x"));
  EXPECT_TRUE(BanList({}).Empty());
}

}  // namespace
