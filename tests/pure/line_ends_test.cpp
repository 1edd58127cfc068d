#include "pure/line_ends.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

const std::string kNul(1, '\0');

const Case kCases[] = {
    {"LF", "a\nb\n", "a\r\nb\r\n"},
    {"CR LF already", "a\r\nb\r\n", "a\r\nb\r\n"},
    {"CR only: the same lines", "a\rb\r", "a\r\nb\r\n"},
    {"CR only, the last without one", "a\rb", "a\r\nb\r\n"},
    {"one line without a line end", "only", "only\r\n"},
    {"no final newline keeps the trailer", "a\r\n</list>", "a\r\n</list>\r\n"},
    {"a CR after the last LF ends a line", "a\nb\rc", "a\r\nb\r\nc\r\n"},
    {"CR inside a line ending in LF dropped", "in\rner\n\r\r\n", "inner\r\n\r\n"},
    {"CR LF CR at the end", "a\r\n\r", "a\r\n\r\n"},
    {"LF CR LF", "\n\r\n", "\r\n\r\n"},
    {"empty", "", ""},
    {"empty lines", "\n\n", "\r\n\r\n"},
    {"NUL and Ctrl-Z pass", "a" + kNul + "\x1a" + "b\n\x1a", "a" + kNul + "\x1a" + "b\r\n\x1a\r\n"},
};

// Feeds the bytes to both machines in pieces of `step` bytes.
void RunInPieces(const std::string& in, std::size_t step, std::string& out, bool& normal) {
  LineEndRewriter rewriter(LastLineStart(in));
  LineEndCheck check;
  normal = true;
  for (std::size_t at = 0; at < in.size(); at += step) {
    std::string_view piece = std::string_view(in).substr(at, step);
    rewriter.Feed(piece, out);
    if (normal) normal = check.Feed(piece);
  }
  rewriter.Finish(out);
  normal = normal && check.Finish();
}

}  // namespace

TEST(LineEnds, RewriteTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizedLineEnds(c.in), c.out);
    // Any cut into pieces gives the same bytes and the same verdict; a
    // list is normal exactly when the rewrite leaves it as it is.
    for (std::size_t step : {1u, 2u, 3u, 7u}) {
      std::string out;
      bool normal = false;
      RunInPieces(c.in, step, out, normal);
      EXPECT_EQ(out, c.out) << "pieces of " << step;
      EXPECT_EQ(normal, c.in == c.out) << "pieces of " << step;
    }
    // What the rewrite makes is normal, so the next start leaves it alone.
    LineEndCheck again;
    EXPECT_TRUE(again.Feed(c.out) && again.Finish());
    EXPECT_EQ(NormalizedLineEnds(c.out), c.out);
  }
}

TEST(LineEnds, CheckStopsAtTheFirstChange) {
  LineEndCheck check;
  EXPECT_TRUE(check.Feed("a\r\nb\r"));
  EXPECT_FALSE(check.Feed("x"));   // a CR not followed by LF
  EXPECT_FALSE(check.Feed("\n"));  // and it stays changed
  EXPECT_FALSE(check.Finish());
}

// The check looks at many bytes at a time: one fault is seen wherever it
// stands against the edges of those strides and of the pieces it is fed in.
TEST(LineEnds, CheckFindsOneFaultAnywhereInALongList) {
  std::string normal;
  while (normal.size() < 300) normal += "a line of text\r\n";
  for (std::size_t at = 0; at < normal.size(); ++at) {
    std::string faults[] = {
        normal.substr(0, at) + '\n' + normal.substr(at + 1),
        normal.substr(0, at) + '\r' + normal.substr(at + 1),
        normal.substr(0, at) + '\r' + normal.substr(at),
        normal.substr(0, at) + '\n' + normal.substr(at),
        normal.substr(0, at) + normal.substr(at + 1),
    };
    for (const std::string& in : faults) {
      const bool want = NormalizedLineEnds(in) == in;
      for (std::size_t step : {in.size(), std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
        std::string out;
        bool normal = false;
        RunInPieces(in, step, out, normal);
        ASSERT_EQ(normal, want) << "fault at " << at << ", pieces of " << step;
      }
    }
  }
}

TEST(LineEnds, LastLineStartIsAfterTheLastLf) {
  EXPECT_EQ(LastLineStart(""), 0u);
  EXPECT_EQ(LastLineStart("abc"), 0u);
  EXPECT_EQ(LastLineStart("a\nbc"), 2u);
  EXPECT_EQ(LastLineStart("a\nb\n"), 4u);
}
