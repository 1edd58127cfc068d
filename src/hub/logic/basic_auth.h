// HTTP Basic credentials and the names of hub accounts.
//
// An Authorization header "Basic <base64 of name:password>" (the scheme in
// any case) gives the account name before the first colon and the password
// after it. Names are kept to a safe set, letters, digits and ". - _", 1 to
// 64 of them, because they appear in logs and command lines; a header naming
// anything else is no credential at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct BasicCredentials {
  std::string name;
  std::string password;
};

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

bool IsValidAccountName(std::string_view name);

// Standard base64 (A-Z a-z 0-9 + /); the "=" padding may be left off, but
// where it stands it must be right. No white space inside.
std::optional<std::string> DecodeBase64(std::string_view text);
