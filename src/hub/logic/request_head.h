// A request's head, judged before its body is read: is it framed so that
// every reader finds the same end (RFC 9112 sections 6.1 and 6.3), and which
// of the hub's routes does it ask for.
//
// Refused with 400, and the connection closed (what follows could be a
// request smuggled behind this one, framed differently by a proxy in
// front): Content-Length together with Transfer-Encoding, Content-Length
// values that differ or are no number, a transfer coding other than one
// "chunked", a header whose name is no token or whose name or value holds a
// CR, LF or NUL. Refused before the body too, also closing: a declared body
// over 4096 bytes (413) and a compressed one (415), since unpacked it could
// be any size. Then the path and the method pick the route (404, 405).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/http_reply.h"

struct HeaderLine {
  std::string_view name;
  std::string_view value;  // may hold any byte, NUL included
};

// The hub's routes: one row each in the table of request_head.cpp.
enum class Route {
  kWall,  // the doors' list, and their posts
  kPage,
  kJson,
  kAtom,
  kEvents,
  kHealth,
  kMetrics,
  kStyle,
  kScript,
  kIcon,
};
inline constexpr int kRouteCount = 10;

inline constexpr const char* kWallPath = "/api/quipwall.xml";

// The route's name in the hub's figures ("wall_xml", "page", ...).
const char* RouteName(Route route);

enum class Method { kGet, kHead, kPost, kOther };
Method MethodOf(std::string_view method);

struct HeadVerdict {
  std::optional<Route> route;  // set: go on, with the body if any
  Method method = Method::kOther;
  HttpReply refusal;  // otherwise
};

// The framing rules alone: nullopt when the head is well framed, else the
// reason for the 400.
std::optional<std::string> FramingProblem(const std::vector<HeaderLine>& headers);

HeadVerdict DecideHead(std::string_view method, std::string_view path,
                       const std::vector<HeaderLine>& headers);

// The value of the first header of that name (any case), if any.
std::optional<std::string_view> HeaderValue(const std::vector<HeaderLine>& headers,
                                            std::string_view name);
