// The hub's figures in the Prometheus text format (version 0.0.4): HELP and
// TYPE lines, then the samples, with label values escaped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RequestCount {
  std::string route;
  std::string status;  // "200", or "other"
  std::uint64_t count = 0;
};

struct LabelledCount {
  std::string label;
  std::uint64_t count = 0;
};

// Upper bounds of the store-time histogram's buckets, in seconds.
inline constexpr std::array<double, 11> kStoreSecondsBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5};

struct MetricsSnapshot {
  std::vector<RequestCount> requests;  // by route and status
  std::uint64_t postsStored = 0;
  std::uint64_t postsRepeated = 0;     // a key already stored: answered again, nothing stored
  std::vector<LabelledCount> refused;  // by reason
  std::uint64_t loginsThrottled = 0;
  std::int64_t eventClients = 0;
  std::int64_t wallOneliners = 0;
  // The histogram: counts per bucket (not cumulative), one more for +Inf.
  std::array<std::uint64_t, kStoreSecondsBuckets.size() + 1> storeBuckets{};
  double storeSecondsSum = 0;
};

std::string RenderMetrics(const MetricsSnapshot& m);
