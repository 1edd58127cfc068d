// Bans: patterns that refuse a post ("not accepted on this wall") and take
// the one-liners they match off the wall.
//
// An alias ban, "alias@bbs", matches a one-liner whose alias and BBS name
// are those two, whole; the last "@" divides them (an alias may hold one),
// and a BBS of "*" stands for any BBS. A words ban matches a one-liner whose
// text holds its words one after the other, each whole. Words are the runs
// of letters and digits (a character beyond ASCII that is no space or
// punctuation counts as a letter), so the signs and spaces between words do
// not count. Everything is compared without case (for Latin, Greek and
// Cyrillic letters) and without pipe codes, so neither a colour code nor a
// capital hides what a ban names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class BanKind { kAlias, kWords };

// "alias" or "words", as the command line and the database spell them.
std::string_view BanKindName(BanKind kind);
std::optional<BanKind> BanKindNamed(std::string_view name);

struct Ban {
  std::int64_t id = 0;
  BanKind kind = BanKind::kWords;
  std::string pattern;  // as given, without the spaces at its ends
};

// A pattern as given on the command line: the ban, or the reason it cannot be one.
struct BanCheck {
  std::optional<Ban> ban;
  std::string problem;
};
BanCheck CheckBanPattern(BanKind kind, std::string_view pattern);

// Bans made ready for matching many one-liners.
class BanList {
 public:
  explicit BanList(const std::vector<Ban>& bans);
  // The first ban that matches, if any.
  std::optional<std::int64_t> Match(std::string_view text, std::string_view alias,
                                    std::string_view bbsName) const;
  bool Empty() const { return bans_.empty(); }

 private:
  struct Compiled {
    std::int64_t id;
    BanKind kind;
    std::u32string alias, bbs;  // kAlias: folded; bbs "*" is anyBbs
    bool anyBbs = false;
    std::vector<std::u32string> words;  // kWords: folded
  };
  std::vector<Compiled> bans_;
};

// Text as a ban compares it: pipe codes taken out, spaces at the ends
// trimmed, each letter in its small form.
std::u32string FoldForBan(std::string_view utf8);
// The words of a text, folded.
std::vector<std::u32string> WordsOf(std::string_view utf8);
