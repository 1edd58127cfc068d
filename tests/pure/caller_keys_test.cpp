/*
 * Feeds caller bytes one at a time to CallerKeyFilter and checks which of them count as typed.
 * Take answers for the byte it is given, while the filter remembers whether that byte falls inside
 * a terminal key sequence. Sequences and NULs are swallowed, but Enter, Tab, Backspace and DEL
 * come through.
 */
#include "pure/caller_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bytes a filter takes as typed, out of what the caller sent.
std::string Typed(const std::string& sent) {
  CallerKeyFilter filter;
  std::string typed;
  for (char c : sent)
    if (filter.Take(static_cast<std::uint8_t>(c))) typed += c;
  return typed;
}

}  // namespace

TEST(CallerKeyFilter, KeySequencesAndNulsAreNoText) {
  // A byte that cannot belong to the open sequence ends it and is judged afresh. In "\x1b[12\rok"
  // the first four bytes vanish, then "\rok" passes. An ESC in that place starts a new sequence
  // instead.
  struct Case {
    const char* name;
    std::string sent;
    std::string typed;
  } cases[] = {
      {"text", "Hi there!", "Hi there!"},
      {"controls pass", "a\b\t\r\x7f", "a\b\t\r\x7f"},
      {"left arrow", "a\x1b[Db", "ab"},
      {"arrows of all kinds", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", ""},
      {"modified arrow", "x\x1b[1;5Cy", "xy"},
      {"function key", "1\x1b[15~2", "12"},
      {"delete key", "\x1b[3~", ""},
      {"application keypad", "\x1bOP\x1bOA|", "|"},
      {"linux console F1", "\x1b[[Az", "z"},
      {"private parameters", "\x1b[?25hq", "q"},
      {"intermediate byte", "\x1b[1 qw", "w"},
      {"nul", std::string("a\0b\r\0", 5), "ab\r"},
      {"escape then a letter", "\x1bxy", "xy"},
      {"escape then enter", "\x1b\r", "\r"},
      {"two escapes, then a sequence", "\x1b\x1b[Dk", "k"},
      {"enter breaks a sequence", "\x1b[12\rok", "\rok"},
      {"backspace breaks a sequence", "\x1b[\x7f", "\x7f"},
      {"a high byte breaks a sequence", "\x1b[1\x82", "\x82"},
      {"escape breaks a sequence", "\x1b[1\x1b[Cz", "z"},
      {"ss3 with enter", "\x1bO\r", "\r"},
      {"escape at the end", "ab\x1b", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Typed(c.sent), c.typed) << c.name;
}

TEST(CallerKeyFilter, SequenceSplitAcrossTakesIsStillOneKey) {
  // The state is kept between bytes whatever the reads that delivered them.
  CallerKeyFilter filter;
  for (char c : std::string("\x1b[1")) EXPECT_FALSE(filter.Take(static_cast<std::uint8_t>(c)));
  EXPECT_FALSE(filter.Take('5'));
  EXPECT_FALSE(filter.Take('~'));
  // The first '~' closed the sequence, so the second is plain text again.
  EXPECT_TRUE(filter.Take('~'));
}
