/*
 * Checks how a Basic Authorization header becomes an account name and password, which headers and
 * account names are refused, and that Base64 encoding and decoding agree. Many headers are built
 * by encoding a readable name:password pair, so a table row shows what the parser has to recover,
 * while literal Base64 covers padding and malformed input. The tests share no changing state, so
 * their order does not matter.
 */
#include "hub/logic/basic_auth.h"

#include <gtest/gtest.h>

#include "base64.h"

namespace {

std::string Header(const std::string& userColonPassword) {
  return "Basic " + EncodeBase64(userColonPassword);
}

TEST(BasicAuth, ParsesWhatCurlSends) {
  struct Case {
    std::string header;
    std::string name, password;
  };
  // The first colon ends the name and later ones belong to the password:
  // bbs.one_2:pass:with:colons gives bbs.one_2 and pass:with:colons.
  const Case cases[] = {
      {"Basic ZGVtby11c2VyOmRlbW8tcGFzc3dvcmQ=", "demo-user", "demo-password"},
      {"basic " + EncodeBase64("a:b"), "a", "b"},             // the scheme in any case
      {"  BASIC   " + EncodeBase64("a:b") + "  ", "a", "b"},  // spaces around
      {Header("bbs.one_2:pass:with:colons"), "bbs.one_2", "pass:with:colons"},
      {Header("x:"), "x", ""},                                  // empty password
      {Header("x:p\xC3\xA4ss \x01"), "x", "p\xC3\xA4ss \x01"},  // any bytes in a password
      {"Basic " + std::string("eDpw"), "x", "p"},               // no padding needed
  };
  for (const Case& c : cases) {
    auto parsed = ParseBasicAuthorization(c.header);
    ASSERT_TRUE(parsed) << c.header;
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->password, c.password);
  }
}

TEST(BasicAuth, RefusesWhatIsNoCredential) {
  // The last rows but one alter a single character of eDpw, accepted above as x:p, so that
  // character alone causes the refusal.
  const std::string cases[] = {
      "",
      "Basic",
      "Basic ",
      "Bearer " + EncodeBase64("a:b"),
      "Basic " + EncodeBase64("no colon"),
      "Basic " + EncodeBase64(":password"),      // empty name
      "Basic " + EncodeBase64("two words:p"),    // a space in the name
      "Basic " + EncodeBase64("caf\xC3\xA9:p"),  // a letter outside the safe set
      "Basic " + EncodeBase64("a/b:p"),
      "Basic " + EncodeBase64(std::string(65, 'a') + ":p"),
      "Basic eDpw=",  // padding where none fits
      "Basic eDp*",   // not base64
      "Basic eD pw",  // space inside
      "Basic e",      // a lone sextet
  };
  for (const std::string& header : cases) EXPECT_FALSE(ParseBasicAuthorization(header)) << header;
}

TEST(BasicAuth, AccountNames) {
  EXPECT_TRUE(IsValidAccountName("a"));
  EXPECT_TRUE(IsValidAccountName("Harbour-Lights_BBS.2"));
  EXPECT_TRUE(IsValidAccountName(std::string(64, 'z')));
  for (const char* bad : {"", "a b", "a:b", "a\nb", "\xC3\xA9", "a;rm", "../x", "a\"b"})
    EXPECT_FALSE(IsValidAccountName(bad)) << bad;
  EXPECT_FALSE(IsValidAccountName(std::string(65, 'z')));
}

TEST(BasicAuth, Base64RoundTrips) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    std::string encoded = EncodeBase64(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, bytes);
    // Lengths 0 to 39 cover each remainder modulo 3, and so each form of padding. The values wrap
    // at 256 (200, 237, 18), which mixes high bytes with control bytes.
    bytes += static_cast<char>(n * 37 + 200);
  }
  EXPECT_EQ(DecodeBase64("YW55IGNhcm5hbCBwbGVhcw=="), "any carnal pleas");
}

}  // namespace
