// Client addresses as text and as numbers: IPv4 and IPv6 addresses, the
// ranges of --trusted-proxy (an address or ADDR/PREFIX), and the client's
// own address behind trusted proxies, from X-Forwarded-For.
//
// Behind a proxy every request comes from the proxy, which appends the
// address it took the request from to X-Forwarded-For. Read from the right,
// entries added by trusted proxies are skipped; the first one that is not
// trusted is the client (anything left of it came from the client and is
// not believed). A peer that is not a trusted proxy is the client itself,
// whatever the header says.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4: the first 4
};

// "192.0.2.1", "2001:db8::1", "::ffff:192.0.2.1" (read as the IPv4 address
// it maps). No brackets, no zone, no port.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Dotted IPv4; IPv6 in its shortest form (RFC 5952), lower case.
std::string FormatIpAddress(const IpAddress& address);

struct AddressRange {
  IpAddress base;  // host bits cleared
  int prefixBits = 0;
};

// "ADDR" (the one address) or "ADDR/N", N up to 32 or 128.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

bool InRange(const AddressRange& range, const IpAddress& address);
bool InAnyRange(const std::vector<AddressRange>& ranges, const IpAddress& address);

// The client's address as text: the peer's, or when the peer is a trusted
// proxy the one X-Forwarded-For names (all its header lines in order, each a
// comma-separated list). A peer that is no address (a test's fake) is
// returned as it is.
std::string ClientAddress(std::string_view peer, const std::vector<std::string_view>& forwardedFor,
                          const std::vector<AddressRange>& trusted);
