#include "pure/pipe_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "F14": a tag and a number (built with +=, which GCC 12's -Wrestrict does
// not mistake for an overlapping copy, as it does "F" + std::to_string(14)).
std::string Tagged(char tag, int number) {
  std::string s(1, tag);
  s += std::to_string(number);
  return s;
}

// The pieces as short words: "abc" text, "F14" foreground, "B2" background, "NL".
std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> out;
  PipeScanner scanner(text);
  PipePiece piece;
  while (scanner.Next(piece)) {
    switch (piece.kind) {
      case PipePiece::Kind::kText:
        out.emplace_back(piece.text);
        break;
      case PipePiece::Kind::kFore:
        out.push_back(Tagged('F', piece.colour));
        break;
      case PipePiece::Kind::kBack:
        out.push_back(Tagged('B', piece.colour));
        break;
      case PipePiece::Kind::kNewLine:
        out.emplace_back("NL");
        break;
    }
  }
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(PipeScanner, PiecesInOrder) {
  struct Case {
    std::string text;
    V pieces;
  } cases[] = {
      {"", {}},
      {"plain text", {"plain text"}},
      {"|18|12 Yes |16 |01no", {"B2", "F12", " Yes ", "B0", " ", "F1", "no"}},
      {"a|CRb", {"a", "NL", "b"}},
      // Numbers outside 1-23 are consumed and show nothing.
      {"x|00y|24z|-1!", {"x", "y", "z", "!"}},
      {"|23|15", {"B7", "F15"}},
      // What ParseNumber reads as a number counts, whatever it looks like.
      {"| 3z|$F!|+9", {"F3", "z", "F15", "!", "F9"}},
      {"x|5", {"x", "F5"}},
      // A bar that starts no code is text, with what follows it.
      {"|", {"|"}},
      {"a|", {"a|"}},
      {"|cr|1x|ab", {"|cr|1x|ab"}},
      {"|1 ", {"|1 "}},
      {"||07", {"|", "F7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text), c.pieces) << c.text;
}

TEST(VisibleLength, CountsEveryBarAsACode) {
  EXPECT_EQ(VisibleLength("|15Press |04<|12ENTER|04> |15To continue."), 26);
  EXPECT_EQ(VisibleLength("|07(|15A|07)dd Oneliner, (|15Q|07)uit / [|15ENTER|07] Quit"), 37);
  EXPECT_EQ(VisibleLength("|"), 254);
  EXPECT_EQ(VisibleLength(""), 0);
}

TEST(CenterText, PadsToTheMiddle) {
  EXPECT_EQ(CenterText("|15Press |04<|12ENTER|04> |15To continue.").str(),
            std::string(27, ' ') + "|15Press |04<|12ENTER|04> |15To continue.");
  EXPECT_EQ(CenterText("|").str(), "|");
  EXPECT_EQ(CenterText(std::string(80, 'x')).str(), std::string(80, 'x'));
  EXPECT_EQ(CenterText(std::string(78, 'x')).str(), " " + std::string(78, 'x'));
  EXPECT_EQ(CenterText(std::string(250, 'x')).size(), 250u);
}

TEST(RowsTaken, CountsVisibleColumnsOnAnEightyColumnScreen) {
  const std::string esc = "\x1b[1;33m";
  struct Case {
    const char* name;
    std::string a, b, c;
    int rows;
  } cases[] = {
      {"empty line", "", "", "", 1},
      {"79 columns", std::string(79, 'x'), "", "", 1},
      // The local console wraps as soon as column 80 is written, so the
      // line end then leaves the next row.
      {"80 columns", std::string(80, 'x'), "", "", 2},
      {"81 columns", std::string(40, 'x'), std::string(41, 'y'), "", 2},
      {"159 columns", std::string(100, 'x'), std::string(59, 'y'), "", 2},
      {"160 columns", std::string(100, 'x'), std::string(60, 'y'), "", 3},
      {"pipe codes take no column", "|07" + std::string(77, 'x'), "[|15", "|07]", 1},
      {"colour sequences take none", esc + std::string(79, 'x') + "\x1b[0m", "", "", 1},
      {"a bar that starts no code shows", "|" + std::string(79, 'x'), "", "", 2},
      {"|CR starts a row", "a|CRb", "", "", 2},
      {"|CR at the end", "a|CR", "", "", 2},
      {"the three pieces of a wall line", "|07" + std::string(60, 't'), "[|15alias|07]",
       " - |09" + std::string(20, 'b'), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(RowsTaken({c.a, c.b, c.c}, 80), c.rows) << c.name;
}
