// Fuzzes the query of a request for the wall as JSON (after the "?" of its
// target): any bytes are taken, and what is accepted is within the bounds
// the pages rely on.
#include "hub/logic/wall_query.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  std::string_view query = QueryOf(target);
  Require(query.size() <= target.size());
  WallQueryCheck check = ParseWallQuery(query);
  if (!check.query) {
    Require(!check.problem.empty());
    Require(check.problem.find('\n') == std::string::npos);
    return 0;
  }
  const WallQuery& q = *check.query;
  if (q.limit) Require(*q.limit >= 1 && *q.limit <= kMaxPageLimit);
  if (q.before) Require(*q.before >= 1);
  if (q.since) Require(*q.since >= 0);
  Require(!(q.before && q.since));
  return 0;
}
