/*
 * Checks the byte string type ShortStr, which holds at most 255 bytes, and the text helpers around
 * it. The helpers are tested mostly by tables of input and result, with the edges of their ranges
 * included. Positions count from 1 in Pos and Copy, but from 0 in ShortStr's own indexing.
 */
#include "pure/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(ShortStr, CutsAt255OnAssignAndJoin) {
  std::string long300(300, 'x');
  ShortStr s(long300);
  EXPECT_EQ(s.size(), 255u);
  ShortStr a(std::string(200, 'a'));
  ShortStr joined = a + std::string(100, 'b');
  EXPECT_EQ(joined.size(), 255u);
  // The join would be 300 bytes: 200 a's, then b's from index 200, cut after index 254. It leaves
  // a itself at 200, so the next append makes 201.
  EXPECT_EQ(joined[254], 'b');
  a += 'c';
  EXPECT_EQ(a.size(), 201u);
}

TEST(ShortStr, BytesAreNeverConverted) {
  // The explicit length and the added byte put a zero in the middle and one at the end; both must
  // count as text.
  std::string bytes("\xB3\xC4\x00\xFA", 4);
  bytes.push_back('\0');
  ShortStr s(bytes);
  EXPECT_EQ(s.str(), bytes);
  EXPECT_EQ(s.byte(0), 0xB3);
}

TEST(TextHelpers, SplitFirst) {
  struct Case {
    const char* source;
    const char* head;
    const char* rest;
  } cases[] = {
      {"John Smith", "John", "Smith"},
      {"John  Q Public", "John", " Q Public"},
      {"Single", "Single", ""},
      {" lead", "", "lead"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ShortStr src(c.source);
    // SplitFirst returns the part before the first separator and leaves the part after it in src.
    // Just one separator goes, so a second space stays at the front of the rest; with no separator
    // src ends up empty.
    ShortStr head = SplitFirst(' ', src);
    EXPECT_EQ(head, c.head) << c.source;
    EXPECT_EQ(src, c.rest) << c.source;
  }
}

TEST(TextHelpers, TrimOnlySpaces) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x "), "  x");
}

TEST(TextHelpers, CaseChangesAsciiLettersOnly) {
  // Bytes above 127 are letters in code page 437 but stay as they are. In the line below, '['
  // comes right after 'Z' and catches a range check that is one too wide.
  EXPECT_EQ(UpperStr("abz\x84\xE9-q"), "ABZ\x84\xE9-Q");
  EXPECT_EQ(LowerStr("ABZ\x8E[Q"), "abz\x8E[q");
}

TEST(TextHelpers, IntToStr) {
  // The lowest value has no positive counterpart in 16 bits, so negating it at that width would go
  // wrong.
  EXPECT_EQ(IntToStr(std::int16_t{-32768}), "-32768");
  EXPECT_EQ(IntToStr(std::int16_t{0}), "0");
  EXPECT_EQ(IntToStr(std::int16_t{42}), "42");
  EXPECT_EQ(IntToStr(std::uint16_t{65535}), "65535");
}

// Spaces may lead but not trail, and a sign comes before the $ of a hexadecimal number.
// Hexadecimal may fill 32 bits, so $FFFFFFFF is -1, while decimal must fit the signed range. A
// failed parse gives the value 0.
TEST(TextHelpers, ParseNumber) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},
      {"42 ", false, 0},
      {"+7", true, 7},
      {"-5", true, -5},
      {"$F", true, 15},
      {"$ff", true, 255},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"$", false, 0},
      {"1a", false, 0},
      {"5 ", false, 0},
      {"0x10", false, 0},
      {"- 1", false, 0},
  };
  for (const Case& c : cases) {
    ParsedNumber n = ParseNumber(c.text);
    EXPECT_EQ(n.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(n.value, c.value) << '"' << c.text << '"';
  }
}

TEST(TextHelpers, PosAndCopyCountFromOne) {
  EXPECT_EQ(Pos("BAUD", "2400 BAUD"), 6u);
  // Zero means not found, which is free for this because a match at the start is position 1.
  EXPECT_EQ(Pos("x", "abc"), 0u);
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Copy("abc", 5, 1), "");
  EXPECT_EQ(Copy("abc", 2, 100), "bc");
}
