// The query of a request for the wall as JSON: limit=N (1 to 1000) and
// before=ID (1 or more) or since=ID (0 or more), each at most once and not
// both, as
// application/x-www-form-urlencoded text after the "?". Anything else (an
// unknown name, a value that is no number in range, a broken escape) is
// refused with the reason, for a 400.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int kMaxPageLimit = 1000;

struct WallQuery {
  std::optional<int> limit;
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> since;
};

struct WallQueryCheck {
  std::optional<WallQuery> query;
  std::string problem;
};

WallQueryCheck ParseWallQuery(std::string_view query);

// The query of a request's target ("/path?query"): what follows the first
// "?", "" without one.
std::string_view QueryOf(std::string_view target);
