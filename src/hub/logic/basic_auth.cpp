/*
 * Turns an Authorization header into an account name and password. ParseBasicAuthorization checks
 * the scheme, has DecodeBase64 decode the rest, and keeps the result only if IsValidAccountName
 * accepts the name. A failure at any step gives nullopt, so the caller learns that there are no
 * credentials but not why.
 */
#include "hub/logic/basic_auth.h"

#include <cstdint>

#include "hub/logic/header_text.h"

namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // With padding the whole must have been a multiple of four; without, a
  // lone sextet at the end can hold no byte.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int v = Sextet(c);
    if (v < 0) return std::nullopt;
    // For "TW" the values 19 and 22 make 1238 in 12 bits; the upper eight are 77, "M", and four
    // bits stay held for the next byte. Older bits shift out of the top unused.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

bool IsValidAccountName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  header = TrimOws(header);
  std::size_t space = header.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  if (!EqualsNoCase(header.substr(0, space), "basic")) return std::nullopt;
  std::string_view token = TrimOws(header.substr(space));
  std::optional<std::string> decoded = DecodeBase64(token);
  if (!decoded) return std::nullopt;
  // The first colon divides, so "bob:a:b" gives the name bob and the password "a:b"; an empty
  // password is let through.
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  BasicCredentials credentials;
  credentials.name = decoded->substr(0, colon);
  credentials.password = decoded->substr(colon + 1);
  if (!IsValidAccountName(credentials.name)) return std::nullopt;
  return credentials;
}
