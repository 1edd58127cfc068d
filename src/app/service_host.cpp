#include "app/service_host.h"

#include "quipwal/door.h"
#include "service_texts.h"

namespace {

constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxPath = 1024;
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;
constexpr std::size_t kMaxShown = 60;
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kEndpointPath = "/api/quipwall.xml";

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits for a port from 1 to 65535.
bool IsPort(std::string_view port) {
  // The length limit also keeps the sum below from overflowing: five digits reach 99999 at most.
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
    // With no dot left, npos as the length takes the rest of the name. A trailing dot, as in
    // "a.b.", leaves an empty label and is refused.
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
  // The shortest address, "::", already has two colons.
  return colons >= 2;
}

bool IsPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxPath) return false;
  for (char c : path)
    if (!IsLetterOrDigit(c) && c != '-' && c != '.' && c != '_' && c != '~' && c != '/')
      return false;
  return true;
}

// A host on this machine: a local tunnel's end, or a hub beside the BBS.
bool IsLoopback(std::string_view host) {
  if (host == "[::1]") return true;
  std::string lower;
  for (char c : host) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "localhost") return true;
  if (lower.rfind("127.", 0) != 0) return false;
  for (char c : lower)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

// The authority without its port.
std::string HostOf(std::string_view authority) {
  std::size_t colon = authority.front() == '[' ? authority.find("]:") : authority.find(':');
  if (colon == std::string_view::npos) return std::string(authority);
  return std::string(authority.substr(0, authority.front() == '[' ? colon + 1 : colon));
}

// QUIPWAL_SERVICE_URL when set and not empty.
std::optional<std::string> UrlFromEnvironment() {
  std::optional<std::string> set = DoorEnvironment(kServiceUrlVariable);
  if (set && set->empty()) set.reset();
  return set;
}

// A value from the environment as the sysop is shown it: printable, never
// obeyed by a terminal, cut short.
std::string Shown(const std::string& value) {
  std::string shown;
  for (char c : value.substr(0, kMaxShown)) shown += (c >= ' ' && c <= '~') ? c : '?';
  if (value.size() > kMaxShown) shown += "...";
  return shown;
}

}  // namespace

std::string ServiceUrl::Host() const {
  return HostOf(authority);
}

std::string ServiceUrl::Text() const {
  return std::string(https ? kHttps : kHttp) + authority + path;
}

std::string ServiceHostInUse() {
  std::optional<std::string> set = DoorEnvironment(kServiceHostVariable);
  return set ? *set : std::string(ServiceHost);
}

bool IsValidServiceHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHost) return false;
  std::string_view port;
  bool hasPort = false;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    // For "[::1]:80" close is 4, so the 3 characters "::1" are tested and ":80" is left for the
    // port.
    if (close == std::string_view::npos || !IsIpv6(host.substr(1, close - 1))) return false;
    std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return IsPort(rest.substr(1));
  }
  // An IPv6 address without brackets fails here: "::1" leaves an empty name.
  std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    // Kept apart from the port's text, so that "name:" is refused for its empty port.
    hasPort = true;
  }
  return IsName(host) && (!hasPort || IsPort(port));
}

std::optional<ServiceUrl> ParseServiceUrl(std::string_view url) {
  ServiceUrl parsed;
  if (url.substr(0, kHttps.size()) == kHttps) {
    parsed.https = true;
    url.remove_prefix(kHttps.size());
  } else if (url.substr(0, kHttp.size()) == kHttp) {
    url.remove_prefix(kHttp.size());
  } else {
    return std::nullopt;
  }
  std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(0, slash);
  std::string_view path = url.substr(slash);
  if (!IsValidServiceHost(authority) || !IsPath(path)) return std::nullopt;
  parsed.authority = authority;
  parsed.path = path;
  return parsed;
}

bool ServiceUrlInForce() {
  return UrlFromEnvironment().has_value();
}

std::optional<ServiceUrl> ServiceInUse() {
  if (std::optional<std::string> url = UrlFromEnvironment()) return ParseServiceUrl(*url);
  std::string host = ServiceHostInUse();
  if (!IsValidServiceHost(host)) return std::nullopt;
  return ServiceUrl{false, host, std::string(kEndpointPath)};
}

std::string ServiceProblem() {
  if (std::optional<std::string> url = UrlFromEnvironment()) {
    if (ParseServiceUrl(*url)) return {};
    return std::string("The service URL ") + kServiceUrlVariable + "=\"" + Shown(*url) +
           "\" is not a valid service URL (http:// or https://, a host with an optional :port, "
           "and a path such as /api/quipwall.xml): no one-liner can be posted until it is set "
           "right.";
  }
  std::string host = ServiceHostInUse();
  if (IsValidServiceHost(host)) return {};
  return std::string("The service host ") + kServiceHostVariable + "=\"" + Shown(host) +
         "\" is not a valid host (a name, an IPv4 address or a bracketed IPv6 address, with an "
         "optional :port): no one-liner can be posted until it is set right.";
}

std::string ServiceTitleText() {
  std::string host = ServiceHostInUse();
  const bool hostValid = IsValidServiceHost(host);
  if (std::optional<std::string> set = UrlFromEnvironment()) {
    std::optional<ServiceUrl> url = ParseServiceUrl(*set);
    if (!url) return std::string(ServiceHost) + " " + ServiceTitleWords;
    // A local tunnel's end means nothing to a caller; the service's name
    // does (QUIPWAL_SERVICE_HOST, else the build's), when it is one.
    if (!IsLoopback(url->Host()) || !hostValid || IsLoopback(HostOf(host))) host = url->Host();
  } else if (!hostValid) {
    host = ServiceHost;
  }
  return host + " " + ServiceTitleWords;
}
