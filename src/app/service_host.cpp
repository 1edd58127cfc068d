#include "app/service_host.h"

#include "platform/environment.h"
#include "service_texts.h"

namespace {

constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;
constexpr std::size_t kMaxShownHost = 60;

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits for a port from 1 to 65535.
bool IsPort(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortDigits) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= kMaxPort;
}

// Dot-separated labels of letters, digits and "-", none empty and none
// starting or ending with "-" (an IPv4 address is such a name too).
bool IsName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsLetterOrDigit(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Inside the brackets: hex digits and colons (at least two), with dots for
// an IPv4 tail.
bool IsIpv6(std::string_view address) {
  std::size_t colons = 0;
  for (char c : address) {
    if (c == ':') {
      ++colons;
    } else if (!IsHexDigit(c) && c != '.') {
      return false;
    }
  }
  return colons >= 2;
}

}  // namespace

std::string ServiceHostInUse() {
  std::optional<std::string> set = EnvironmentValue(kServiceHostVariable);
  return set ? *set : std::string(ServiceHost);
}

bool IsValidServiceHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHost) return false;
  std::string_view port;
  bool hasPort = false;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || !IsIpv6(host.substr(1, close - 1))) return false;
    std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return IsPort(rest.substr(1));
  }
  std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    hasPort = true;
  }
  return IsName(host) && (!hasPort || IsPort(port));
}

std::string ServiceHostProblem() {
  std::string host = ServiceHostInUse();
  if (IsValidServiceHost(host)) return {};
  // The value comes from the environment: shown, never obeyed by a terminal.
  std::string shown;
  for (char c : host.substr(0, kMaxShownHost)) shown += (c >= ' ' && c <= '~') ? c : '?';
  if (host.size() > kMaxShownHost) shown += "...";
  return std::string("The service host ") + kServiceHostVariable + "=\"" + shown +
         "\" is not a valid host (a name, an IPv4 address or a bracketed IPv6 address, with an "
         "optional :port): no one-liner can be posted until it is set right.";
}

std::string ServiceTitleText() {
  std::string host = ServiceHostInUse();
  if (!IsValidServiceHost(host)) host = ServiceHost;
  return host + " " + ServiceTitleWords;
}
