/*
 * Counts into atomics while the hub serves and adds them up on request. A thread's first
 * CountRequest makes a shard, owned by the HubMetrics and remembered in a thread-local pointer;
 * later ones find it without the lock. Snapshot takes the lock to walk the shards, but counting
 * goes on meanwhile, so its figures need not all belong to one instant.
 */
#include "hub/edge/metrics.h"

namespace {

// Starts at 1, so the 0 in a fresh ThreadShard matches no object.
std::atomic<std::uint64_t> nextGeneration{1};

struct ThreadShard {
  std::uint64_t generation = 0;
  void* shard = nullptr;
};
thread_local ThreadShard threadShard;

// Must match the size of posts_ and the number of values in PostStep::Outcome.
constexpr int kOutcomes = 12;

}  // namespace

HubMetrics::HubMetrics() : generation_(nextGeneration.fetch_add(1)) {}

HubMetrics::~HubMetrics() = default;

HubMetrics::Shard& HubMetrics::ThisThreadsShard() {
  // A thread-local entry of an earlier object's (a test's) is told apart by
  // its generation.
  if (threadShard.generation == generation_) return *static_cast<Shard*>(threadShard.shard);
  // The lock guards the list alone. The shard stays where it is when the vector grows, so the raw
  // pointer remains good as long as this object lives.
  auto shard = std::make_unique<Shard>();
  Shard* raw = shard.get();
  {
    std::lock_guard lock(mu_);
    shards_.push_back(std::move(shard));
  }
  threadShard = ThreadShard{generation_, raw};
  return *raw;
}

void HubMetrics::CountRequest(std::optional<Route> route, int status) {
  std::size_t r = route ? static_cast<std::size_t>(*route) : kRouteCount;
  // The last slot takes statuses not in the list. Route number 2 with status 404 counts at 2 * 15
  // + 6 = 36, with 418 at 2 * 15 + 14 = 44.
  std::size_t s = kStatuses.size() - 1;
  for (std::size_t i = 0; i + 1 < kStatuses.size(); ++i) {
    if (kStatuses[i] == status) {
      s = i;
      break;
    }
  }
  ThisThreadsShard().counts[r * kStatuses.size() + s].fetch_add(1, std::memory_order_relaxed);
}

void HubMetrics::CountPost(PostStep::Outcome outcome) {
  auto i = static_cast<std::size_t>(outcome);
  if (i < posts_.size()) posts_[i].fetch_add(1, std::memory_order_relaxed);
}

void HubMetrics::CountStoreTime(double seconds) {
  // A time goes into the first bucket whose bound it does not exceed, and into that one only;
  // beyond the last bound it goes into the extra one at the end.
  std::size_t bucket = kStoreSecondsBuckets.size();
  for (std::size_t i = 0; i < kStoreSecondsBuckets.size(); ++i) {
    if (seconds <= kStoreSecondsBuckets[i]) {
      bucket = i;
      break;
    }
  }
  storeBuckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  // Summed as whole microseconds, so an integer atomic will do: 0.5 s adds 500000.
  storeMicros_.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

MetricsSnapshot HubMetrics::Snapshot() const {
  MetricsSnapshot m;
  std::array<std::uint64_t, kRoutes * kStatuses.size()> sums{};
  {
    std::lock_guard lock(mu_);
    for (const auto& shard : shards_) {
      for (std::size_t i = 0; i < sums.size(); ++i)
        sums[i] += shard->counts[i].load(std::memory_order_relaxed);
    }
  }
  // Routes that share a name (the static files) are added up under it.
  for (std::size_t r = 0; r < kRoutes; ++r) {
    const char* name =
        r < static_cast<std::size_t>(kRouteCount) ? RouteName(static_cast<Route>(r)) : "none";
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      std::uint64_t n = sums[r * kStatuses.size() + s];
      // Pairs of route and status that never occurred are left out.
      if (n == 0) continue;
      std::string status = kStatuses[s] ? std::to_string(kStatuses[s]) : "other";
      bool added = false;
      for (RequestCount& c : m.requests) {
        if (c.route == name && c.status == status) {
          c.count += n;
          added = true;
        }
      }
      if (!added) m.requests.push_back(RequestCount{name, status, n});
    }
  }
  for (int i = 0; i < kOutcomes; ++i) {
    auto outcome = static_cast<PostStep::Outcome>(i);
    std::uint64_t n = posts_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    if (outcome == PostStep::Outcome::kStored) {
      m.postsStored = n;
    } else if (outcome == PostStep::Outcome::kRepeatOfKey) {
      m.postsRepeated = n;
    } else {
      if (outcome == PostStep::Outcome::kLoginThrottled) m.loginsThrottled = n;
      m.refused.push_back(LabelledCount{OutcomeLabel(outcome), n});
    }
  }
  for (std::size_t i = 0; i < storeBuckets_.size(); ++i)
    m.storeBuckets[i] = storeBuckets_[i].load(std::memory_order_relaxed);
  m.storeSecondsSum = static_cast<double>(storeMicros_.load(std::memory_order_relaxed)) / 1e6;
  m.eventClients = eventClients_.load(std::memory_order_relaxed);
  m.wallOneliners = onWall_.load(std::memory_order_relaxed);
  return m;
}
