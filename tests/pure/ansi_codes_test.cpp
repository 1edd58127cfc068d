#include "pure/ansi_codes.h"

#include <gtest/gtest.h>

TEST(AnsiCodes, ColourDigitTableIsItsOwnInverse) {
  const std::uint8_t digitOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // black blue green cyan red ...
  for (std::uint8_t c = 0; c < 16; ++c) {
    EXPECT_EQ(AnsiDigitOfColour(c), digitOf[c & 7]) << int(c);
    EXPECT_EQ(PcColourOfAnsiDigit(AnsiDigitOfColour(c)), c & 7) << int(c);
  }
}

TEST(AnsiCodes, Sequences) {
  const std::string E = "\x1b";
  EXPECT_EQ(AnsiForeSequence(1, 0), E + "[0;34m");
  EXPECT_EQ(AnsiForeSequence(3, 1), E + "[0;36;44m");  // a dim colour sets the background again
  EXPECT_EQ(AnsiForeSequence(14, 1), E + "[1;33m");    // a bright one keeps it
  EXPECT_EQ(AnsiBackSequence(4), E + "[41m");
  EXPECT_EQ(AnsiGotoSequence(20, 23), E + "[23;20H");
  EXPECT_EQ(AnsiCursorReport(40, 12), E + "[12;40R");
}
