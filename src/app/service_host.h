// The one-liner service: where the door posts and what the banner names.
//
// QUIPWAL_SERVICE_URL, when set and not empty, names the service's endpoint
// (http or https; the door script downloads the list from it too); else
// QUIPWAL_SERVICE_HOST names its host and the endpoint is
// http://<host>/api/quipwall.xml; else the host the door was built with.
//
// Both are used only in their shape, because they are written into the post
// script. A host: a name or an IPv4 address, or an IPv6 address in brackets,
// with an optional ":port" (1-65535); letters, digits, ".", "-", ":", "[",
// "]" only, 1 to 255 bytes, no label that starts or ends with "-". A URL:
// "http://" or "https://" (in small letters), such a host, and a path of "/"
// and letters, digits, "-", ".", "_", "~" and "/" (at most 1024 bytes): no
// user, query, fragment or percent sign, nothing a shell, curl's globbing or
// a batch interpreter reads as its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kServiceHostVariable = "QUIPWAL_SERVICE_HOST";
inline constexpr const char* kServiceUrlVariable = "QUIPWAL_SERVICE_URL";

// A service URL taken apart.
struct ServiceUrl {
  bool https = false;
  std::string authority;  // the host with its port, if any
  std::string path;       // from its "/" on

  std::string Host() const;  // the authority without its port
  std::string Text() const;  // the URL whole
};

// The host in force: the environment's value as it stands, or the build's.
std::string ServiceHostInUse();

bool IsValidServiceHost(std::string_view host);

// The URL taken apart, or nothing when it is not of the shape above.
std::optional<ServiceUrl> ParseServiceUrl(std::string_view url);

// Whether QUIPWAL_SERVICE_URL is set and not empty: the URL, not the host,
// is in force.
bool ServiceUrlInForce();

// The service's endpoint in force; nothing when the value in force (the
// URL, else the host) is not valid.
std::optional<ServiceUrl> ServiceInUse();

// What the sysop is told at the door's start when the value in force is not
// valid (shown printable and cut short); empty when it is.
std::string ServiceProblem();

// The banner's service title: the service's host followed by the build's
// title words. A URL gives its host without the port; one on this machine
// (localhost, 127.x.x.x, [::1]: a local tunnel's end) gives way to the
// service host (QUIPWAL_SERVICE_HOST, else the build's), the service's own
// name, unless that is on this machine too. A value in force that is not
// valid leaves the build's host.
std::string ServiceTitleText();
