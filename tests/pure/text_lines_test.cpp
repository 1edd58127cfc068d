/*
 * Runs TextLineReader over byte strings held in memory and compares the lines it returns, its end
 * test and its count of bytes taken. Short tables fix the rules for line ends, Ctrl-Z and the
 * 255-byte limit; long generated texts then repeat them across the edges of the reader's blocks.
 */
#include "pure/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Asks for a fixed count of lines without looking at AtEnd, so a caller can ask for one more than
// the text holds and see the empty line that reading past the end gives.
std::vector<std::string> ReadLines(const std::string& bytes, int count) {
  StringByteSource source(bytes);
  TextLineReader reader(source);
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) lines.push_back(reader.ReadLine().str());
  return lines;
}

}  // namespace

TEST(TextLineReader, LineEndsCtrlZAndLongLines) {
  using Lines = std::vector<std::string>;
  // A closing "" in expect is mostly that read past the end, not a line in the bytes. The Ctrl-Z
  // literal is split because the c after \x1a would otherwise count as another hex digit.
  struct Case {
    const char* name;
    std::string bytes;
    Lines expect;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two", ""}},
      {"lone CR", "one\rtwo\r", {"one", "two", ""}},
      {"lone LF (Linux editors)", "one\ntwo\n", {"one", "two", ""}},
      {"CR CR LF is two lines", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"unterminated last line", "a\r\nlast", {"a", "last", ""}},
      {"Ctrl-Z ends the text",
       "a\r\nb\x1a"
       "c\r\nd\r\n",
       {"a", "b", "", ""}},
      {"empty file reads empty lines", "", {"", "", ""}},
      {"NUL bytes stay", std::string("a\0b\r\n", 5), {std::string("a\0b", 3), ""}},
      {"300 bytes keep 255, rest skipped",
       std::string(300, 'x') + "\r\nnext",
       {std::string(255, 'x'), "next"}},
      {"exactly 255", std::string(255, 'y') + "\r\nz", {std::string(255, 'y'), "z"}},
  };
  for (const Case& c : cases) {
    Lines got = ReadLines(c.bytes, static_cast<int>(c.expect.size()));
    EXPECT_EQ(got, c.expect) << c.name;
  }
}

// The 99745 bytes past the limit must be skipped up to the LF, or they would come back as further
// lines.
TEST(TextLineReader, HugeLineAcrossBuffers) {
  std::string bytes = std::string(100000, 'q') + "\nafter\n";
  std::vector<std::string> got = ReadLines(bytes, 2);
  EXPECT_EQ(got[0], std::string(255, 'q'));
  EXPECT_EQ(got[1], "after");
}

// The reader's first block is small and later ones large: lines and CR LF
// pairs that straddle any block's edge read as in one piece, whatever the
// alignment.
TEST(TextLineReader, LinesAcrossBlockEdgesReadWhole) {
  for (std::size_t shift = 0; shift < 7; ++shift) {
    // The first line of 0 to 6 bytes pushes all later lines along, so a fixed block edge falls on
    // a different byte of a line or its CR LF in each round.
    std::string bytes(shift, 'p');
    bytes += "\r\n";
    std::vector<std::string> want{std::string(shift, 'p')};
    for (int i = 0; bytes.size() < 70000; ++i) {
      std::string line = "line " + std::to_string(i);
      bytes += line + "\r\n";
      want.push_back(line);
    }
    // The empty line expected from the one read past the end.
    want.emplace_back();
    EXPECT_EQ(ReadLines(bytes, static_cast<int>(want.size())), want) << "shift " << shift;
  }
}

// The CR LF must be consumed with its line, so the end is known without another read.
TEST(TextLineReader, AtEnd) {
  StringByteSource source("a\r\n");
  TextLineReader reader(source);
  EXPECT_FALSE(reader.AtEnd());
  reader.ReadLine();
  EXPECT_TRUE(reader.AtEnd());
}

// Taken is where the next line starts, whatever ends the lines and wherever
// a block's edge falls: a CR LF pair split by the edge counts whole, a long
// line's skipped rest counts too.
TEST(TextLineReader, TakenIsWhereTheNextLineStarts) {
  for (const char* end : {"\r\n", "\n", "\r"}) {
    for (std::size_t shift = 0; shift < 3; ++shift) {
      std::string bytes(shift, 's');
      bytes += end;
      // Entry i is the offset after line i and its line end, the value Taken must have once that
      // line is read.
      std::vector<std::size_t> starts{bytes.size()};
      for (int i = 0; bytes.size() < 140000; ++i) {
        // Each 97th line, beginning with the first, has 700 bytes, of which 445 are past the 255
        // kept and must still be counted.
        bytes += (i % 97 == 0 ? std::string(700, 'L') : "line " + std::to_string(i)) + end;
        starts.push_back(bytes.size());
      }
      StringByteSource source(bytes);
      TextLineReader reader(source);
      EXPECT_EQ(reader.Taken(), 0u);
      for (std::size_t i = 0; i < starts.size(); ++i) {
        reader.ReadLine();
        ASSERT_EQ(reader.Taken(), starts[i]) << "line " << i << ", shift " << shift;
      }
      EXPECT_TRUE(reader.AtEnd());
    }
  }
}
