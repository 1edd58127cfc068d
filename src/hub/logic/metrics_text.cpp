/*
 * Turns one snapshot of counts into the complete metrics page, built by appending to a single
 * string. RenderMetrics fixes the order of the page: Head announces a metric, then its samples
 * follow, with text labels going through AppendLabelValue and fractional numbers through Number.
 * The snapshot is only read and nothing is kept between calls.
 */
#include "hub/logic/metrics_text.h"

#include <charconv>

namespace {

// Adds the surrounding quotes itself, so callers append none. The value a"b comes out as "a\"b",
// and a line feed becomes a backslash and an n, which keeps the sample on one line.
void AppendLabelValue(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string Number(double v) {
  char buf[64];
  // Gives the shortest text that reads back as the same double, and ignores the locale, so the
  // decimal sign is a point everywhere.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// The help text is copied unescaped, so it must hold no line feed or backslash.
void Head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace

std::string RenderMetrics(const MetricsSnapshot& m) {
  std::string out;
  Head(out, "quipwal_hub_http_requests_total", "counter",
       "HTTP requests answered, by route and status.");
  for (const RequestCount& r : m.requests) {
    out += "quipwal_hub_http_requests_total{route=";
    AppendLabelValue(out, r.route);
    out += ",status=";
    AppendLabelValue(out, r.status);
    out += "} " + std::to_string(r.count) + "\n";
  }
  Head(out, "quipwal_hub_posts_stored_total", "counter", "One-liners stored.");
  out += "quipwal_hub_posts_stored_total " + std::to_string(m.postsStored) + "\n";
  Head(out, "quipwal_hub_posts_repeated_total", "counter",
       "Posts sent again with an Idempotency-Key already stored: answered, not stored again.");
  out += "quipwal_hub_posts_repeated_total " + std::to_string(m.postsRepeated) + "\n";
  Head(out, "quipwal_hub_posts_refused_total", "counter", "Posts refused, by reason.");
  for (const LabelledCount& r : m.refused) {
    out += "quipwal_hub_posts_refused_total{reason=";
    AppendLabelValue(out, r.label);
    out += "} " + std::to_string(r.count) + "\n";
  }
  Head(out, "quipwal_hub_logins_throttled_total", "counter",
       "Posts refused at once because of earlier failed logins from the address or for the name.");
  out += "quipwal_hub_logins_throttled_total " + std::to_string(m.loginsThrottled) + "\n";
  Head(out, "quipwal_hub_event_clients", "gauge", "Clients connected to /api/events.");
  out += "quipwal_hub_event_clients " + std::to_string(m.eventClients) + "\n";
  Head(out, "quipwal_hub_wall_oneliners", "gauge", "One-liners on the wall (stored, not removed).");
  out += "quipwal_hub_wall_oneliners " + std::to_string(m.wallOneliners) + "\n";
  Head(out, "quipwal_hub_post_store_seconds", "histogram",
       "Time from a post's hand-over to the writer to its commit and the new wall.");
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < m.storeBuckets.size(); ++i) {
    // Each bucket line includes all the smaller ones: stored counts 2, 0, 1 are written as 2, 2,
    // 3.
    cumulative += m.storeBuckets[i];
    // The array has one bucket more than there are bounds; index 11 has no bound and becomes +Inf.
    std::string le = i < kStoreSecondsBuckets.size() ? Number(kStoreSecondsBuckets[i]) : "+Inf";
    out += "quipwal_hub_post_store_seconds_bucket{le=\"" + le + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "quipwal_hub_post_store_seconds_sum " + Number(m.storeSecondsSum) + "\n";
  // After the loop this is the total of all buckets, so the count equals the +Inf line.
  out += "quipwal_hub_post_store_seconds_count " + std::to_string(cumulative) + "\n";
  return out;
}
