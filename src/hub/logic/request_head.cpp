/*
 * Judges a request from its method, path and headers, and yields either a route or a finished
 * refusal. DecideHead runs FramingProblem first, then looks at the encoding and the declared
 * length, and only then searches kRoutes for the path. That order matters: the later steps rely on
 * header values the framing check has accepted. Refusals made before the route search go through
 * Closing and end the connection, while the 404 and 405 do not ask for that.
 */
#include "hub/logic/request_head.h"

#include <array>

#include "hub/logic/header_text.h"
#include "hub/logic/post_rules.h"

namespace {

struct RouteRow {
  std::string_view path;
  Route route;
  std::string_view allow;  // the methods served, as the Allow header lists them
  std::string_view allowText;
};

constexpr std::string_view kReadOnly = "GET, HEAD";
constexpr std::string_view kReadOnlyText = "only GET and HEAD are served here";

// Paths are compared whole and with case, so "/wall/" finds no row. The allow texts only describe
// the methods; DecideHead decides which are served, so a change to one needs a change to the
// other.
constexpr std::array<RouteRow, 12> kRoutes = {{
    {kWallPath, Route::kWall, "GET, HEAD, POST", "only GET, HEAD and POST are served here"},
    {"/", Route::kPage, kReadOnly, kReadOnlyText},
    {"/wall", Route::kPage, kReadOnly, kReadOnlyText},
    {"/api/quipwall.json", Route::kJson, kReadOnly, kReadOnlyText},
    {"/feed.atom", Route::kAtom, kReadOnly, kReadOnlyText},
    {"/api/events", Route::kEvents, kReadOnly, kReadOnlyText},
    {"/healthz", Route::kHealth, kReadOnly, kReadOnlyText},
    {"/metrics", Route::kMetrics, kReadOnly, kReadOnlyText},
    {"/static/wall.css", Route::kStyle, kReadOnly, kReadOnlyText},
    {"/static/wall.js", Route::kScript, kReadOnly, kReadOnlyText},
    {"/static/icon.svg", Route::kIcon, kReadOnly, kReadOnlyText},
    {"/favicon.ico", Route::kIcon, kReadOnly, kReadOnlyText},
}};

bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // Together with letters and digits these are the characters HTTP allows in a token; a space or a
  // colon in a header name therefore fails.
  constexpr std::string_view kSigns = "!#$%&'*+-.^_`|~";
  return kSigns.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool HasLineByte(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

bool AllDigits(std::string_view text) {
  // An empty value is no number, so a blank Content-Length is refused.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The number of a Content-Length value, saturated: it is only compared.
std::uint64_t DeclaredLength(std::string_view digits) {
  std::uint64_t n = 0;
  for (char c : digits) {
    // Up to this bound n * 10 + 9 still fits. At 1844674407370955161 the function gives up and
    // returns the maximum, which is far over the body limit in any case.
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

HttpReply Closing(int status, std::string reason) {
  HttpReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.close = true;
  return r;
}

}  // namespace

const char* RouteName(Route route) {
  switch (route) {
    case Route::kWall:
      return "wall_xml";
    case Route::kPage:
      return "page";
    case Route::kJson:
      return "wall_json";
    case Route::kAtom:
      return "feed";
    case Route::kEvents:
      return "events";
    case Route::kHealth:
      return "healthz";
    case Route::kMetrics:
      return "metrics";
    case Route::kStyle:
    case Route::kScript:
    case Route::kIcon:
      return "static";
  }
  return "other";
}

Method MethodOf(std::string_view method) {
  // Methods are case-sensitive in HTTP, so "get" becomes kOther.
  if (method == "GET") return Method::kGet;
  if (method == "HEAD") return Method::kHead;
  if (method == "POST") return Method::kPost;
  return Method::kOther;
}

std::optional<std::string_view> HeaderValue(const std::vector<HeaderLine>& headers,
                                            std::string_view name) {
  for (const HeaderLine& h : headers) {
    // The view points into the caller's header storage and is not trimmed; callers that compare it
    // trim it themselves.
    if (EqualsNoCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Gathers the lengths and codings over all headers and judges their combination after the loop, so
// the order in which the headers arrive makes no difference.
std::optional<std::string> FramingProblem(const std::vector<HeaderLine>& headers) {
  std::optional<std::string_view> length;
  int codings = 0;
  bool chunked = false;
  for (const HeaderLine& h : headers) {
    // Comes before the token test, so a name with a line break gets the more exact reason. It is
    // also the only test made on the values of ordinary headers.
    if (HasLineByte(h.name) || HasLineByte(h.value))
      return "bad request: a header holds a CR, LF or NUL byte";
    if (!IsToken(h.name)) return "bad request: a header name that is no token";
    if (EqualsNoCase(h.name, "Content-Length")) {
      std::string_view v = TrimOws(h.value);
      if (!AllDigits(v)) return "bad request: a Content-Length that is no number";
      // Compares the digits as text: "5" twice is accepted, "5" and "05" are refused. A list such
      // as "5, 5" in one header already failed as no number.
      if (length && *length != v) return "bad request: Content-Length values that differ";
      length = v;
    } else if (EqualsNoCase(h.name, "Transfer-Encoding")) {
      std::string_view rest = h.value;
      // Walks the comma-separated list and skips empty items: "chunked," counts one coding, while
      // "gzip, chunked" is refused at its first item.
      while (true) {
        std::size_t comma = rest.find(',');
        std::string_view coding = TrimOws(rest.substr(0, comma));
        if (!coding.empty()) {
          ++codings;
          chunked = EqualsNoCase(coding, "chunked");
          if (!chunked) return "bad request: a transfer coding other than chunked";
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
      if (codings == 0) return "bad request: an empty Transfer-Encoding";
    }
  }
  // The count runs over all the headers, so "chunked, chunked" and two separate headers are
  // refused alike.
  if (codings > 1) return "bad request: chunked given more than once";
  if (codings > 0 && length) return "bad request: both Content-Length and Transfer-Encoding";
  return std::nullopt;
}

HeadVerdict DecideHead(std::string_view method, std::string_view path,
                       const std::vector<HeaderLine>& headers) {
  HeadVerdict v;
  v.method = MethodOf(method);
  if (auto problem = FramingProblem(headers)) {
    v.refusal = Closing(400, *problem);
    return v;
  }
  if (auto encoding = HeaderValue(headers, "Content-Encoding")) {
    std::string_view e = TrimOws(*encoding);
    // A blank value or "identity" means the body is sent as it is, so both pass.
    if (!e.empty() && !EqualsNoCase(e, "identity")) {
      v.refusal = Closing(415, "compressed request bodies are not accepted");
      return v;
    }
  }
  if (auto length = HeaderValue(headers, "Content-Length")) {
    // FramingProblem has made sure that the value is all digits and that repeated headers agree,
    // so reading the first is enough. A length of 4096 passes and 4097 does not; a chunked body
    // declares none and is measured later by CheckPostForm.
    if (DeclaredLength(TrimOws(*length)) > kMaxPostBodyBytes) {
      v.refusal = Closing(413, "the request body is larger than 4096 bytes");
      return v;
    }
  }
  for (const RouteRow& row : kRoutes) {
    // The path is matched before the method is judged, so an unknown path gives 404 whatever the
    // method.
    if (path != row.path) continue;
    // GET and HEAD are served on every row, POST on the wall's alone.
    bool served = v.method == Method::kGet || v.method == Method::kHead ||
                  (v.method == Method::kPost && row.route == Route::kWall);
    if (!served) {
      v.refusal.status = 405;
      v.refusal.reason = std::string(row.allowText);
      // HTTP requires a 405 to list the methods that are allowed.
      v.refusal.headers.emplace_back("Allow", std::string(row.allow));
      return v;
    }
    v.route = row.route;
    return v;
  }
  // No row matched; route stays empty, which tells the caller to send the refusal.
  v.refusal.status = 404;
  v.refusal.reason = std::string("not found; the wall is at ") + kWallPath;
  return v;
}
