/*
 * Compares a post's text, alias and BBS name with the bans after bringing both sides to one form,
 * pipe codes out and letters made small. CheckBanPattern judges a pattern as typed and hands back
 * a Ban whose id is still 0. BanList compiles stored bans once into folded aliases or word lists,
 * and Match folds the post the same way. Both sides must keep going through FoldForBan and
 * WordsOf, or a ban would stop matching the very text it names.
 */
#include "hub/logic/bans.h"

#include <algorithm>

#include "hub/logic/text_encoding.h"
#include "pure/pipe_codes.h"

namespace {

// The small letter of a capital in the scripts of the BBS world's code
// pages (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic); any other
// character as it is.
char32_t FoldLetter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    // Pairs start on an even code point, but for these two runs.
    bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // 0x138 is even, so the pair rule below would make it 0x139, another letter; it and these two
    // are returned as they are.
    if (c == 0x131 || c == 0x138 || c == 0x149) return c;
    // In the odd runs 0x139 becomes 0x13A, while in the rest 0x100 becomes 0x101; a small letter
    // keeps its value.
    if (oddCapitals) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

bool IsWordCharacter(char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c < 0x80) return false;
  // Latin-1's signs and spaces, the general punctuation, the CJK symbols'
  // and the replacement character are no letters.
  if (c <= 0xBF || c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  return c != 0xFFFD && c != 0xFEFF;
}

std::u32string Folded(std::u32string text) {
  for (char32_t& c : text) c = FoldLetter(c);
  return text;
}

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A run of signs makes no empty word, because a word is stored only when it holds something. The
// last word may have no sign after it, hence the push after the loop.
std::vector<std::u32string> WordsOfFolded(const std::u32string& text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : text) {
    if (IsWordCharacter(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::string_view BanKindName(BanKind kind) {
  return kind == BanKind::kAlias ? "alias" : "words";
}

std::optional<BanKind> BanKindNamed(std::string_view name) {
  if (name == "alias") return BanKind::kAlias;
  if (name == "words") return BanKind::kWords;
  return std::nullopt;
}

std::u32string FoldForBan(std::string_view utf8) {
  std::string plain = WithoutPipeCodes(utf8);
  return Folded(CodePointsOf(TrimUnicodeSpace(plain)));
}

std::vector<std::u32string> WordsOf(std::string_view utf8) {
  return WordsOfFolded(Folded(CodePointsOf(WithoutPipeCodes(utf8))));
}

BanCheck CheckBanPattern(BanKind kind, std::string_view pattern) {
  BanCheck check;
  std::string given(TrimUnicodeSpace(pattern));
  if (!IsWellFormedUtf8(given) || HasControlCharacter(given)) {
    check.problem = "a ban is text without control characters";
    return check;
  }
  if (kind == BanKind::kAlias) {
    std::size_t at = given.rfind('@');
    if (at == std::string::npos) {
      check.problem = "an alias ban is ALIAS@BBS (the BBS may be *), not \"" + given + "\"";
      return check;
    }
    // Trimmed, "@*" would name neither an alias nor a BBS, so it is refused; "bob@*" passes.
    if (TrimAscii(given.substr(0, at)).empty() && TrimAscii(given.substr(at + 1)) == "*") {
      check.problem = "an alias ban names an alias, or a BBS other than *";
      return check;
    }
  } else if (WordsOf(given).empty()) {
    check.problem =
        "a words ban holds at least one word (letters or digits), not \"" + given + "\"";
    return check;
  }
  check.ban = Ban{0, kind, given};
  return check;
}

BanList::BanList(const std::vector<Ban>& bans) {
  for (const Ban& b : bans) {
    Compiled c{b.id, b.kind, {}, {}, false, {}};
    if (b.kind == BanKind::kAlias) {
      std::size_t at = b.pattern.rfind('@');
      // Without an "@" there is no BBS to compare, so such a stored pattern is left out of the
      // list.
      if (at == std::string::npos) continue;
      c.alias = FoldForBan(b.pattern.substr(0, at));
      std::string_view bbs = TrimAscii(std::string_view(b.pattern).substr(at + 1));
      c.anyBbs = bbs == "*";
      c.bbs = FoldForBan(bbs);
    } else {
      c.words = WordsOf(b.pattern);
      // std::search finds an empty sequence at the start of any text that has a word, so a ban
      // without words would match nearly every post.
      if (c.words.empty()) continue;
    }
    bans_.push_back(std::move(c));
  }
}

// Bans are tried in the order they were given. The post's alias and its words are folded only when
// a ban of that kind comes up, and then once, however many bans follow.
std::optional<std::int64_t> BanList::Match(std::string_view text, std::string_view alias,
                                           std::string_view bbsName) const {
  if (bans_.empty()) return std::nullopt;
  std::u32string foldedAlias, foldedBbs;
  std::vector<std::u32string> words;
  bool aliasDone = false, wordsDone = false;
  for (const Compiled& c : bans_) {
    if (c.kind == BanKind::kAlias) {
      if (!aliasDone) {
        foldedAlias = FoldForBan(alias);
        foldedBbs = FoldForBan(bbsName);
        aliasDone = true;
      }
      if (foldedAlias == c.alias && (c.anyBbs || foldedBbs == c.bbs)) return c.id;
      continue;
    }
    if (!wordsDone) {
      words = WordsOf(text);
      wordsDone = true;
    }
    // The ban "buy now" is the words buy, now: it matches "Buy -- NOW!" but not "buy it now",
    // where another word stands between, nor "buy nowhere".
    if (std::search(words.begin(), words.end(), c.words.begin(), c.words.end()) != words.end())
      return c.id;
  }
  return std::nullopt;
}
