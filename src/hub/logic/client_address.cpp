/*
 * Reads and writes IP addresses, tests them against ranges, and finds the client's address behind
 * proxies. Text becomes an IpAddress, either family in the same byte array with v6 telling them
 * apart, and every comparison is made on those bytes rather than on text. ClientAddress builds on
 * all the rest: it parses the peer, walks the forwarded entries from the right while they fall in
 * the given ranges, and returns the address it stops at, formatted anew. An IPv4-mapped IPv6
 * address is turned into plain IPv4 while parsing, so ranges and output see a single form of it.
 */
#include "hub/logic/client_address.h"

#include "hub/logic/header_text.h"

namespace {

std::optional<IpAddress> ParseIpv4(std::string_view text) {
  IpAddress a;
  int part = 0;
  std::size_t i = 0;
  while (true) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    int value = 0;
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // Stops at a value above 255 or at a fourth digit, so value cannot overflow however long the
      // text is.
      if (value > 255 || i - start >= 3) return std::nullopt;
      ++i;
    }
    // A leading zero would be octal to some readers: not an address here.
    if (i - start > 1 && text[start] == '0') return std::nullopt;
    a.bytes[static_cast<std::size_t>(part++)] = static_cast<std::uint8_t>(value);
    if (part == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  // Text after the fourth part, such as a port or a fifth part, makes the whole no address.
  if (i != text.size()) return std::nullopt;
  return a;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects the groups in the order written and remembers in gap how many stood before the "::";
// only at the end, when the count is known, are the zeros put in between.
std::optional<IpAddress> ParseIpv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // where "::" stands, in groups
  std::size_t i = 0;
  if (text.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
  } else if (!text.empty() && text[0] == ':') {
    return std::nullopt;
  }
  while (i < text.size()) {
    if (count == 8) return std::nullopt;
    // A dotted IPv4 tail takes the last two groups.
    std::size_t end = text.find(':', i);
    std::string_view piece = text.substr(i, end == std::string_view::npos ? end : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      auto v4 = ParseIpv4(piece);
      // The tail needs two free groups, so at most six may come before it.
      if (!v4 || count > 6) return std::nullopt;
      groups[static_cast<std::size_t>(count++)] =
          static_cast<std::uint16_t>(v4->bytes[0] << 8 | v4->bytes[1]);
      groups[static_cast<std::size_t>(count++)] =
          static_cast<std::uint16_t>(v4->bytes[2] << 8 | v4->bytes[3]);
      i = text.size();
      break;
    }
    // An empty piece here comes from a colon too many, as in ":::"; four hex digits are the most
    // that fit 16 bits.
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : piece) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = static_cast<std::uint16_t>(value << 4 | d);
    }
    groups[static_cast<std::size_t>(count++)] = value;
    if (end == std::string_view::npos) {
      i = text.size();
      break;
    }
    i = end + 1;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return std::nullopt;  // a second "::"
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a lone ':' at the end
    }
  }
  if (gap < 0 && count != 8) return std::nullopt;
  // A "::" must stand for at least one group of zeros, so eight written groups leave it no place.
  if (gap >= 0 && count > 7) return std::nullopt;
  IpAddress a;
  a.v6 = true;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    auto before = static_cast<std::size_t>(gap);
    // For "2001:db8::1" gap is 2 and count 3, so the tail is one group: it goes to full[7], and
    // groups 2 to 6 stay zero.
    auto tail = static_cast<std::size_t>(count - gap);
    for (std::size_t g = 0; g < before; ++g) full[g] = groups[g];
    for (std::size_t g = 0; g < tail; ++g) full[8 - tail + g] = groups[before + g];
  }
  for (std::size_t g = 0; g < 8; ++g) {
    a.bytes[2 * g] = static_cast<std::uint8_t>(full[g] >> 8);
    a.bytes[2 * g + 1] = static_cast<std::uint8_t>(full[g] & 0xFF);
  }
  // An IPv4-mapped address is that IPv4 address (a dual-stack socket's peers).
  bool mapped = true;
  for (std::size_t b = 0; b < 10; ++b) mapped = mapped && a.bytes[b] == 0;
  if (mapped && a.bytes[10] == 0xFF && a.bytes[11] == 0xFF) {
    IpAddress v4;
    for (std::size_t b = 0; b < 4; ++b) v4.bytes[b] = a.bytes[12 + b];
    return v4;
  }
  return a;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIpv6(text);
  return ParseIpv4(text);
}

std::string FormatIpAddress(const IpAddress& a) {
  if (!a.v6) {
    std::string out;
    for (std::size_t b = 0; b < 4; ++b) {
      if (b) out += '.';
      out += std::to_string(a.bytes[b]);
    }
    return out;
  }
  std::array<unsigned, 8> g{};
  for (std::size_t i = 0; i < 8; ++i)
    g[i] = static_cast<unsigned>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equals) becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (g[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[static_cast<std::size_t>(j)] == 0) ++j;
    // Only a longer run replaces the best, so of equal runs the first stays: 2001:db8:0:0:1:0:0:1
    // becomes 2001:db8::1:0:0:1.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // One less than the run, since the loop's own step adds the last one.
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    unsigned v = g[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is always written, so a zero group gives "0"
      // and not nothing.
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
  }
  return out;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  std::size_t slash = text.find('/');
  auto address = ParseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  int width = address->v6 ? 128 : 32;
  int prefix = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > width) return std::nullopt;
  }
  AddressRange range{*address, prefix};
  for (int bit = prefix; bit < width; ++bit)
    range.base.bytes[static_cast<std::size_t>(bit / 8)] &=
        static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  return range;
}

// Addresses of different families never match, and a prefix of 0 matches every address of its own
// family.
bool InRange(const AddressRange& range, const IpAddress& address) {
  if (range.base.v6 != address.v6) return false;
  for (int bit = 0; bit < range.prefixBits; ++bit) {
    auto byte = static_cast<std::size_t>(bit / 8);
    unsigned mask = 0x80u >> (bit % 8);
    if ((range.base.bytes[byte] & mask) != (address.bytes[byte] & mask)) return false;
  }
  return true;
}

bool InAnyRange(const std::vector<AddressRange>& ranges, const IpAddress& address) {
  for (const AddressRange& r : ranges) {
    if (InRange(r, address)) return true;
  }
  return false;
}

std::string ClientAddress(std::string_view peer, const std::vector<std::string_view>& forwardedFor,
                          const std::vector<AddressRange>& trusted) {
  auto peerAddress = ParseIpAddress(peer);
  if (!peerAddress) return std::string(peer);
  std::string client = FormatIpAddress(*peerAddress);
  // With no ranges given this is where it ends, and the header is not read at all.
  if (!InAnyRange(trusted, *peerAddress)) return client;
  // Right to left over every entry of every header line.
  for (auto line = forwardedFor.rbegin(); line != forwardedFor.rend(); ++line) {
    std::string_view rest = *line;
    while (!rest.empty()) {
      std::size_t comma = rest.rfind(',');
      std::string_view entry =
          TrimOws(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      // The rest is shortened before the entry is judged, so skipping an empty entry still moves
      // the loop on.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (entry.empty()) continue;
      auto address = ParseIpAddress(entry);
      // An entry that is no address was not written by a proxy we trust:
      // the last trusted hop is as far as the chain can be believed.
      if (!address) return client;
      client = FormatIpAddress(*address);
      if (!InAnyRange(trusted, *address)) return client;
    }
  }
  return client;
}
