/*
 * Feeds CleanValue raw values with terminal commands mixed in and compares what is left, first
 * with colour sequences kept, which is the default, then with kDrop. Each result is cleaned a
 * second time and must not change, so removing one command may not join the bytes around it into a
 * new one.
 */
#include "pure/value_cleaner.h"

#include <gtest/gtest.h>

#include <string>

TEST(CleanValue, KeepsTextColoursAndPipeCodesDropsEveryOtherCommand) {
  // A colour sequence survives with digits and semicolons as parameters, but a colon, or a run of
  // 40 digits, gets the whole sequence dropped. An open OSC ends at the next ESC, so a colour that
  // follows it is kept. Backspaces are removed, not carried out: "ab", two of them and "xy" give
  // "abxy". ESC takes one byte with it, so ESC ESC [6n leaves "[6n" as plain text.
  struct Case {
    const char* name;
    std::string raw;
    std::string clean;
  } cases[] = {
      {"plain text", "Hello, wall!", "Hello, wall!"},
      {"code page 437 letters and lines", "caf\x82 \xb0\xb1\xdb", "caf\x82 \xb0\xb1\xdb"},
      {"pipe codes", "|14yellow|CR|16", "|14yellow|CR|16"},
      {"colour sequences", "\x1b[1;33mgold\x1b[0m\x1b[m", "\x1b[1;33mgold\x1b[0m\x1b[m"},
      {"cursor position request", "a\x1b[6nb", "ab"},
      {"cursor home and clear screen", "\x1b[H\x1b[2Jx\x1b[10;5H", "x"},
      {"private mode", "\x1b[?25lhidden", "hidden"},
      {"intermediate byte", "\x1b[1 qx", "x"},
      {"colour with other parameter", "\x1b[1:2mx", "x"},
      {"OSC 0 title with BEL", "t\x1b]0;pwned\x07!", "t!"},
      {"OSC 52 clipboard with ESC \\", "c\x1b]52;c;aGk=\x1b\\!", "c!"},
      {"OSC then a colour", "\x1b]2;x\x1b[1mB", "\x1b[1mB"},
      {"DCS", "d\x1bP1$r\x1b\\!", "d!"},
      {"APC, PM, SOS", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\z", "z"},
      {"BEL", "ding\x07", "ding"},
      {"BS", "ab\x08\x08xy", "abxy"},
      {"other controls and DEL", "\t1\r2\n3\x7f\x01\x1a", "123"},
      {"ESC and one byte",
       "a\x1b"
       "cb\x1b(0c",
       "ab0c"},
      {"ESC ESC", "\x1b\x1b[6n", "[6n"},
      {"lone ESC at the end", "end\x1b", "end"},
      {"unfinished CSI at the end", "x\x1b[1;3", "x"},
      {"unfinished OSC at the end", "x\x1b]0;abc", "x"},
      {"high byte breaks off a CSI", "\x1b[1\x9bm", "\x9bm"},
      {"long colour sequence", "\x1b[" + std::string(40, '1') + "mx", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanValue(c.raw), c.clean);
    EXPECT_EQ(CleanValue(c.clean), c.clean);  // a clean value stays as it is
  }
}

TEST(CleanValue, ForATerminalWithoutAnsiTheColoursGoToo) {
  // Only the ESC colour sequences go; pipe codes are ordinary text here and stay in both modes.
  struct Case {
    const char* name;
    std::string raw;
    std::string clean;
  } cases[] = {
      {"colour sequences", "\x1b[1;33mgold\x1b[0m\x1b[m!", "gold!"},
      {"colour among other commands",
       "a\x1b[6n\x1b[31mb\x1b]0;t\x07"
       "c",
       "abc"},
      {"pipe codes stay", "|14yellow\x1b[1m", "|14yellow"},
      {"letters stay", "caf\x82\x1b[0m \xb0", "caf\x82 \xb0"},
      {"unfinished colour at the end", "x\x1b[1;3", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanValue(c.raw, ColourSequences::kDrop), c.clean);
    // The second pass needs kDrop too, since the default would let a leftover colour sequence
    // through unnoticed.
    EXPECT_EQ(CleanValue(c.clean, ColourSequences::kDrop), c.clean);
  }
}
