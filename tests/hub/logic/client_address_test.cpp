#include "hub/logic/client_address.h"

#include <gtest/gtest.h>

namespace {

std::string Canonical(std::string_view text) {
  auto a = ParseIpAddress(text);
  return a ? FormatIpAddress(*a) : "-";
}

TEST(ClientAddress, AddressesReadAndWriteBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},  // the longest run of zeros
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},   // the first of two equal runs
      {"::ffff:192.0.2.7", "192.0.2.7"},            // a dual-stack socket's IPv4 peer
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"256.1.1.1", "-"},
      {"01.2.3.4", "-"},
      {"1.2.3", "-"},
      {"1.2.3.4.5", "-"},
      {"1:2:3:4:5:6:7:8:9", "-"},
      {"1::2::3", "-"},
      {":1", "-"},
      {"1:", "-"},
      {"[::1]", "-"},
      {"fe80::1%eth0", "-"},
      {"", "-"},
      {"unknown", "-"},
  };
  for (const auto& [text, canonical] : cases) EXPECT_EQ(Canonical(text), canonical) << text;
}

TEST(ClientAddress, Ranges) {
  auto net = ParseAddressRange("10.1.2.3/8");
  ASSERT_TRUE(net);
  EXPECT_TRUE(InRange(*net, *ParseIpAddress("10.200.0.1")));
  EXPECT_FALSE(InRange(*net, *ParseIpAddress("11.0.0.1")));
  auto one = ParseAddressRange("192.0.2.1");
  EXPECT_TRUE(InRange(*one, *ParseIpAddress("192.0.2.1")));
  EXPECT_FALSE(InRange(*one, *ParseIpAddress("192.0.2.2")));
  auto v6 = ParseAddressRange("2001:db8::/32");
  EXPECT_TRUE(InRange(*v6, *ParseIpAddress("2001:db8:ffff::1")));
  EXPECT_FALSE(InRange(*v6, *ParseIpAddress("10.0.0.1")));  // another family
  EXPECT_TRUE(InRange(*ParseAddressRange("0.0.0.0/0"), *ParseIpAddress("1.2.3.4")));
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "nowhere/8"})
    EXPECT_FALSE(ParseAddressRange(bad)) << bad;
}

TEST(ClientAddress, ForwardedForIsBelievedOnlyFromTrustedProxies) {
  std::vector<AddressRange> trusted = {*ParseAddressRange("127.0.0.1"),
                                       *ParseAddressRange("10.0.0.0/8")};
  struct Case {
    const char* peer;
    std::vector<std::string_view> header;
    const char* client;
  };
  const Case cases[] = {
      // Not a trusted peer: its own address, whatever it claims.
      {"192.0.2.9", {"198.51.100.1"}, "192.0.2.9"},
      // The proxy's entry is the client; what the client wrote left of it is not believed.
      {"127.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},
      // Through two trusted proxies, over two header lines.
      {"127.0.0.1", {"6.6.6.6, 198.51.100.1", "10.0.0.5"}, "198.51.100.1"},
      // A trusted proxy with no header: the proxy itself.
      {"127.0.0.1", {}, "127.0.0.1"},
      // Garbage where an address should be: the last trusted hop.
      {"127.0.0.1", {"198.51.100.1, junk"}, "127.0.0.1"},
      {"127.0.0.1", {"2001:DB8::1"}, "2001:db8::1"},
      {"::ffff:127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientAddress(c.peer, c.header, trusted), c.client) << c.peer;
  EXPECT_EQ(ClientAddress("127.0.0.1", {"198.51.100.1"}, {}), "127.0.0.1");
}

}  // namespace
