/*
 * Turns what follows the question mark in a request's target into checked numbers. ParseWallQuery
 * decodes the fields, tests them in turn and stops at the first problem, so a result has either
 * its query set or a problem text. The optionals in WallQuery also record which names have been
 * seen.
 */
#include "hub/logic/wall_query.h"

#include "hub/logic/form.h"

namespace {

// Takes digits only: a sign or a space is refused, while leading zeros pass. out is written on
// success alone.
bool ParseNumber(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (text.empty()) return false;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tested before the multiplication, since signed overflow is undefined: after
    // 922337203685477580 a 7 still fits and an 8 is refused.
    if (n > (INT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (n < low || n > high) return false;
  out = n;
  return true;
}

}  // namespace

std::string_view QueryOf(std::string_view target) {
  std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

WallQueryCheck ParseWallQuery(std::string_view query) {
  WallQueryCheck check;
  ParsedForm form = ParseUrlEncodedForm(query);
  if (!form.ok) {
    check.problem = "malformed query: a percent sign not followed by two hex digits";
    return check;
  }
  WallQuery q;
  for (const FormField& field : form.fields) {
    std::int64_t n = 0;
    if (field.name == "limit") {
      if (q.limit) return WallQueryCheck{std::nullopt, "limit is given twice"};
      if (!ParseNumber(field.value, 1, kMaxPageLimit, n))
        return WallQueryCheck{std::nullopt, "limit wants a number from 1 to 1000"};
      q.limit = static_cast<int>(n);
    } else if (field.name == "before" || field.name == "since") {
      // Both names share this branch; slot is a reference, so the assignment below lands in q.
      std::optional<std::int64_t>& slot = field.name == "before" ? q.before : q.since;
      if (slot) return WallQueryCheck{std::nullopt, field.name + " is given twice"};
      // since=0 is from the first one-liner on.
      if (!ParseNumber(field.value, field.name == "since" ? 0 : 1, INT64_MAX, n))
        return WallQueryCheck{std::nullopt, field.name + " wants a one-liner's id (a number)"};
      slot = n;
    } else {
      return WallQueryCheck{std::nullopt,
                            "unknown parameter; the wall takes limit, before and since"};
    }
  }
  // Checked after the loop, so it holds whichever of the two came first.
  if (q.before && q.since)
    return WallQueryCheck{std::nullopt, "before and since cannot be given together"};
  check.query = q;
  return check;
}
