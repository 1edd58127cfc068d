// The one-liner service's host: QUIPWAL_SERVICE_HOST from the environment
// (the door script sets it for the list's download too, so the list and the
// posts go to one service), else the host the door was built with.
//
// A host is used only when it has a host's shape, because it is written into
// the post script's URL: a name or an IPv4 address, or an IPv6 address in
// brackets, with an optional ":port" (1-65535); letters, digits, ".", "-",
// ":", "[", "]" only, 1 to 255 bytes, no label that starts or ends with "-".
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kServiceHostVariable = "QUIPWAL_SERVICE_HOST";

// The host in force: the environment's value as it stands, or the build's.
std::string ServiceHostInUse();

bool IsValidServiceHost(std::string_view host);

// What the sysop is told at the door's start when the host in force is not
// valid (its value shown printable and cut short); empty when it is.
std::string ServiceHostProblem();

// The banner's service title: the host in force followed by the build's
// title words, or the build's own host when the one in force is not valid.
std::string ServiceTitleText();
