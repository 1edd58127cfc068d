/*
 * Checks the path of a posted form body from raw bytes to a clean post or a refusal with a status
 * and a reason. CheckPostForm decodes the fields, brings their text to UTF-8, trims it and applies
 * the limits and the bans on certain characters. The tables pair bodies with the expected post or
 * with part of the expected reason, and two further tests probe the edges: characters next to the
 * banned ranges, and a body of exactly the largest size.
 */
#include "hub/logic/post_rules.h"

#include <gtest/gtest.h>

namespace {

// Pieces may be escapes: 80 times %C3%A9 is 480 bytes of body but 80 characters once decoded,
// which is what the length limits count.
std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The arguments go in as they are, so callers must percent-encode them; that is also what lets a
// test pass a broken escape such as %ZZ.
std::string Form(const std::string& text, const std::string& alias = "Sam",
                 const std::string& bbs = "Test%20BBS") {
  return "oneliner=" + text + "&alias=" + alias + "&bbsname=" + bbs;
}

TEST(PostRules, AcceptsAndNormalises) {
  struct Case {
    std::string body;
    std::string text, alias, bbsName;
  };
  // Bytes that are valid UTF-8 are kept, others are read as CP437: %C3%A9 and a lone %82 both end
  // as the same letter. Only the one-liner must have content; alias and BBS name may be empty but
  // must be present.
  const Case cases[] = {
      // What the door's post script sends: every byte outside A-Z a-z 0-9 - . _ ~ encoded.
      {"oneliner=Fish%20%26%20chips%20%22loud%22%205%25&alias=Sam%20Sysop&bbsname=Quipwal%20Test%"
       "20BBS",
       "Fish & chips \"loud\" 5%", "Sam Sysop", "Quipwal Test BBS"},
      {Form("%7C14Colours"), "|14Colours", "Sam", "Test BBS"},                 // pipe codes kept
      {Form("caf%82", "J%94rg"), "caf\xC3\xA9", "J\xC3\xB6rg", "Test BBS"},    // CP437 converted
      {Form("caf%C3%A9"), "caf\xC3\xA9", "Sam", "Test BBS"},                   // UTF-8 kept
      {Form("%20%20spaced%20%20", "%20Sam%20"), "spaced", "Sam", "Test BBS"},  // trimmed
      {Form("x", "", ""), "x", "", ""},  // empty alias and BBS
      {Form("x") + "&extra=ignored", "x", "Sam", "Test BBS"},
      {"bbsname=B&alias=A&oneliner=T", "T", "A", "B"},  // any order
      {Form(Repeat("a", 80)), Repeat("a", 80), "Sam", "Test BBS"},
      {Form(Repeat("%C3%A9", 80)), Repeat("\xC3\xA9", 80), "Sam", "Test BBS"},  // 80 characters
      {Form(Repeat("%82", 80)), Repeat("\xC3\xA9", 80), "Sam", "Test BBS"},
      {Form("x", Repeat("b", 30), Repeat("c", 60)), "x", Repeat("b", 30), Repeat("c", 60)},
  };
  for (const Case& c : cases) {
    PostCheck check = CheckPostForm(c.body);
    ASSERT_TRUE(check.post) << c.body << ": " << check.refusal.reason;
    EXPECT_EQ(check.post->text, c.text) << c.body;
    EXPECT_EQ(check.post->alias, c.alias) << c.body;
    EXPECT_EQ(check.post->bbsName, c.bbsName) << c.body;
  }
}

TEST(PostRules, Refuses) {
  struct Case {
    std::string body;
    int status;
    std::string reasonPart;
  };
  // Some rows would break a second rule if the order or the counting changed. Eighteen |CR codes
  // are only 54 characters, so the line end is the cause and not the length. With 4090 letters the
  // body is 4128 bytes, and the size is refused with 413 before the text's length can give a 400.
  const Case cases[] = {
      {"alias=A&bbsname=B", 400, "oneliner is missing"},
      {"oneliner=T&bbsname=B", 400, "alias is missing"},
      {"oneliner=T&alias=A", 400, "bbsname is missing"},
      {Form("T") + "&alias=again", 400, "alias is given twice"},
      {Form("%ZZ"), 400, "percent"},
      {Form(""), 400, "one-liner is empty"},
      {Form("%20%20%20"), 400, "one-liner is empty"},
      {Form("%C2%A0%E3%80%80"), 400, "one-liner is empty"},  // Unicode spaces only
      {Form("%FF%FF"), 400, "one-liner is empty"},           // CP437 no-break spaces
      {Form(Repeat("a", 81)), 400, "one-liner is longer than 80 characters"},
      {Form(Repeat("%C3%A9", 81)), 400, "longer than 80"},
      {Form("x", Repeat("b", 31)), 400, "alias is longer than 30 characters"},
      {Form("x", "A", Repeat("c", 61)), 400, "BBS name is longer than 60 characters"},
      {Form("bell%07"), 400, "one-liner holds a control character"},
      {Form("two%0Alines"), 400, "control character"},
      {Form("cr%0D"), 400, "control character"},
      {Form("tab%09"), 400, "control character"},
      {Form("nul%00"), 400, "control character"},
      {Form("del%7F"), 400, "control character"},
      {Form("c1%C2%85"), 400, "control character"},     // NEL in UTF-8
      {Form("cp437%82%07"), 400, "control character"},  // a control byte in CP437 text
      {Form("x", "A%1B%5B2J"), 400, "alias holds a control character"},
      {Form("x", "A", "B%0A"), 400, "BBS name holds a control character"},
      {Form("one%7CCRtwo"), 400, "one-liner holds the pipe code for a line end (|CR)"},
      {Form(Repeat("%7CCR", 18)), 400, "line end"},
      {Form("x", "Sam%7CCR"), 400, "alias holds the pipe code for a line end"},
      {Form("x", "A", "B%7CCR"), 400, "BBS name holds the pipe code for a line end"},
      {Form("zero%E2%80%8Bwidth"), 400,
       "one-liner holds an invisible format or bidirectional control character"},
      {Form("%E2%80%AEevil"), 400, "bidirectional"},        // U+202E right-to-left override
      {Form("%E2%80%8F"), 400, "bidirectional"},            // U+200F
      {Form("%E2%81%A6x%E2%81%A9"), 400, "bidirectional"},  // U+2066 .. U+2069 isolates
      {Form("%EF%BB%BFbom"), 400, "bidirectional"},         // U+FEFF
      {Form("x", "%E2%80%AA"), 400, "alias holds an invisible"},
      {Form(Repeat("a", 4090)), 413, "4096"},
  };
  for (const Case& c : cases) {
    PostCheck check = CheckPostForm(c.body);
    EXPECT_FALSE(check.post) << c.body;
    EXPECT_EQ(check.refusal.status, c.status) << c.body;
    EXPECT_NE(check.refusal.reason.find(c.reasonPart), std::string::npos)
        << c.body << " gave: " << check.refusal.reason;
    // The reason stays on one line even when the refused text itself holds a line feed.
    EXPECT_EQ(check.refusal.reason.find('\n'), std::string::npos);
  }
}

// The escapes are the direct neighbours of refused characters, such as U+200A before U+200B and
// U+2010 after U+200F. The two that are spaces stand between letters, since alone they could be
// trimmed away and leave an empty one-liner.
TEST(PostRules, CodesAndLettersNearTheRefusedOnesPass) {
  // Colour codes, a bar alone, "cr" in lower case, and the characters just
  // outside the refused ranges are text.
  for (const char* text : {"%7C14yellow", "a%7Cb", "%7Ccr", "%7CC", "a%E2%80%8Ab", "%E2%80%90",
                           "a%E2%80%AFb", "%E2%81%A5", "%E2%81%AA", "%EF%BB%BE"}) {
    PostCheck check = CheckPostForm(Form(text));
    EXPECT_TRUE(check.post) << text << ": " << check.refusal.reason;
  }
}

TEST(PostRules, BodyLimitIsInBytes) {
  std::string body = Form("x");
  // The 5 is the length of "&pad=". Form("x") has 39 bytes, so with a limit of 4096 the padding is
  // 4052. Unknown fields are ignored, which leaves the size as the only thing tested.
  body += "&pad=" + std::string(kMaxPostBodyBytes - body.size() - 5, 'p');
  ASSERT_EQ(body.size(), kMaxPostBodyBytes);
  EXPECT_TRUE(CheckPostForm(body).post);
  EXPECT_EQ(CheckPostForm(body + "p").refusal.status, 413);
}

}  // namespace
