/*
 * Checks which bytes a telnet filter passes on from a connection, and how outgoing bytes are
 * escaped. Filter sends a case's chunks through one TelnetFilter, so a command, a CR pair or a
 * subnegotiation may begin in one chunk and end in a later one. The tables hold the data that
 * should remain: commands and subnegotiations vanish, a doubled 255 becomes one, and an LF or NUL
 * right after a CR is dropped. AppendTelnetEscaped is tested for the opposite direction.
 */
#include "pure/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the chunks in turn (one filter, as successive reads) and collects the data.
std::string Filter(const std::vector<std::string>& chunks) {
  TelnetFilter f;
  std::string out;
  for (const std::string& chunk : chunks) {
    for (char c : chunk) {
      std::uint8_t b = 0;
      // Take returns true when this byte yields data, which it leaves in b. On false the byte was
      // part of a command or a CR pair, and only the filter's state has moved on.
      if (f.Take(static_cast<std::uint8_t>(c), b)) out += static_cast<char>(b);
    }
  }
  return out;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string expected;
};

TEST(TelnetFilter, InputTable) {
  const std::string iac = "\xff";
  // Strings with a zero byte inside carry an explicit length, as a plain literal would end there.
  // A literal is broken after a hex escape when b follows, since b would be read as one more hex
  // digit.
  const std::vector<FilterCase> cases = {
      {"plain", {"hello"}, "hello"},
      {"will", {"a" + iac + "\xfb\x01" + "b"}, "ab"},
      {"wont", {"a" + iac + "\xfc\x03" + "b"}, "ab"},
      {"do", {"a" + iac + "\xfd\x18" + "b"}, "ab"},
      {"dont", {"a" + iac + "\xfe\x22" + "b"}, "ab"},
      {"option byte 255 is eaten", {iac + "\xfb\xff" + "x"}, "x"},
      {"two-byte command", {"a" + iac + "\xf1" + "b"}, "ab"},
      {"subnegotiation",
       {"a" + iac + std::string("\xfa\x1f\x00\x50\x00\x19", 6) + iac + "\xf0" + "b"},
       "ab"},
      {"escaped 255 inside subnegotiation",
       {iac + "\xfa\x18" + iac + iac + "xy" + iac + "\xf0" + "z"},
       "z"},
      {"iac iac",
       {"a" + iac + iac + "b"},
       "a\xff"
       "b"},
      {"cr nul", {std::string("a\r\0b", 4)}, "a\rb"},
      {"cr lf", {"a\r\nb"}, "a\rb"},
      {"cr cr lf", {"\r\r\n"}, "\r\r"},
      {"lone cr then data", {"\rx"}, "\rx"},
      {"lone lf stays", {"a\nb"}, "a\nb"},
      {"cr then iac iac", {"\r" + iac + iac}, "\r\xff"},
      {"split command",
       {"a" + iac, "\xfd",
        "\x01"
        "b"},
       "ab"},
      {"split iac iac",
       {"a" + iac, iac + "b"},
       "a\xff"
       "b"},
      {"split cr lf", {"a\r", "\nb"}, "a\rb"},
      {"split cr nul", {"a\r", std::string("\0b", 2)}, "a\rb"},
      {"split subnegotiation",
       {iac + "\xfa\x18", std::string("\x00VT100", 6) + iac,
        "\xf0"
        "ok"},
       "ok"},
      {"command ends a broken subnegotiation",
       {iac +
        "\xfa\x18"
        "ab" +
        iac +
        "\xfd\x01"
        "c"},
       "c"},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(Filter(c.chunks), c.expected) << c.name;
}

TEST(TelnetFilter, CrIsDeliveredAtOnce) {
  TelnetFilter f;
  std::uint8_t b = 0;
  // The CR comes out before the next byte is known, so a reader need not wait for another byte to
  // see Enter. The state then remembers that an LF or NUL coming next is to be dropped.
  ASSERT_TRUE(f.Take('\r', b));
  EXPECT_EQ(b, '\r');
  EXPECT_EQ(f.state(), TelnetFilter::State::kAfterCr);
}

// Every byte of a subnegotiation counts toward its limit, escaped 255s too:
// past it the filter reads data again, at the limit the closing IAC SE still
// ends it normally.
TEST(TelnetFilter, SubnegotiationLimit) {
  const std::string sb = "\xff\xfa";
  const std::string se = "\xff\xf0";
  const std::string pair = "\xff\xff";
  auto pairs = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += pair;
    return s;
  };
  // An escaped pair counts as two bytes: limit / 2 pairs fill the limit and one more goes past it.
  // That extra pair is still swallowed, so of limit / 2 + 3 pairs the last two are data and give
  // one 255 apiece.
  const std::size_t limit = telnet::kMaxSubnegotiation;
  // Over many reads, 300 pairs arrive and limit / 2 + 1 of them are swallowed. The expected length
  // is unsigned arithmetic, so it holds only while the limit is below 600.
  const std::vector<FilterCase> cases = {
      {"plain bytes past the limit", {sb + std::string(limit + 1, 'j'), "data"}, "data"},
      {"plain bytes at the limit, closed", {sb + std::string(limit, 'j') + se, "data"}, "data"},
      {"escaped 255s past the limit", {sb + pairs(limit / 2 + 1), "data"}, "data"},
      {"escaped 255s at the limit, closed", {sb + pairs(limit / 2) + se, "data"}, "data"},
      {"escaped 255s far past the limit: the rest is data",
       {sb + pairs(limit / 2 + 3), "data"},
       "\xff\xff"
       "data"},
      {"escaped 255s past the limit over many reads",
       {sb, pairs(100), pairs(100), pairs(100), "data"},
       std::string(300 - limit / 2 - 1, '\xff') + "data"},
      {"mixed bytes and escaped 255s past the limit",
       {sb + std::string(limit - 1, 'j') + pair, "data"},
       "data"},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(Filter(c.chunks), c.expected) << c.name;
}

TEST(TelnetFilter, OutputDoublesIac) {
  std::string out;
  // Five bytes go in and eight come out, one more for each of the three 255s.
  AppendTelnetEscaped(out, std::string("a\xff"
                                       "b\xff\xff",
                                       5));
  EXPECT_EQ(out, std::string("a\xff\xff"
                             "b\xff\xff\xff\xff",
                             8));
  out.clear();
  // Outgoing CR, LF and NUL are left as they are; the escaping does not mirror the CR handling of
  // the input side.
  AppendTelnetEscaped(out, std::string("\r\n\0", 3));
  EXPECT_EQ(out, std::string("\r\n\0", 3));
}

}  // namespace
