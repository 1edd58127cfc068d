// The hub's figures, counted as it serves and rendered for GET /metrics.
//
// Requests are counted by route and status on counters of each thread's own
// (added up when the figures are asked for), so the event loops never
// contend for a cache line; posts, the store's times and the gauges are
// counted where they happen, with relaxed atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hub/logic/metrics_text.h"
#include "hub/logic/post_decision.h"
#include "hub/logic/request_head.h"

class HubMetrics {
 public:
  HubMetrics();
  ~HubMetrics();
  HubMetrics(const HubMetrics&) = delete;
  HubMetrics& operator=(const HubMetrics&) = delete;

  // An answered request; no route for one refused before routing.
  void CountRequest(std::optional<Route> route, int status);
  void CountPost(PostStep::Outcome outcome);
  void CountStoreTime(double seconds);
  void AddEventClients(int delta) { eventClients_.fetch_add(delta, std::memory_order_relaxed); }
  void SetWallSize(std::int64_t oneliners) { onWall_.store(oneliners, std::memory_order_relaxed); }

  MetricsSnapshot Snapshot() const;

 private:
  // The statuses counted apart; any other counts as the last.
  static constexpr std::array<int, 15> kStatuses = {200, 201, 204, 304, 400, 401, 404, 405,
                                                    413, 415, 429, 431, 500, 503, 0};
  static constexpr std::size_t kRoutes = kRouteCount + 1;  // and "none"
  struct Shard {
    std::array<std::atomic<std::uint64_t>, kRoutes * kStatuses.size()> counts{};
  };
  Shard& ThisThreadsShard();

  std::uint64_t generation_;
  mutable std::mutex mu_;  // the shards' list
  std::vector<std::unique_ptr<Shard>> shards_;
  std::array<std::atomic<std::uint64_t>, 12> posts_{};  // by PostStep::Outcome
  std::array<std::atomic<std::uint64_t>, kStoreSecondsBuckets.size() + 1> storeBuckets_{};
  std::atomic<std::uint64_t> storeMicros_{0};
  std::atomic<std::int64_t> eventClients_{0};
  std::atomic<std::int64_t> onWall_{0};
};
