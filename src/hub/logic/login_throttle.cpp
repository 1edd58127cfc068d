/*
 * Keeps one entry per key, which Failure moves from counting recent failures to locks that double.
 * LockedFor only reads, so it is asked before a password check and a bad password is then reported
 * to Failure. Stale entries go when their key fails again or MakeRoom runs.
 */
#include "hub/logic/login_throttle.h"

#include <algorithm>

bool LoginThrottle::Expired(const Entry& e, std::int64_t nowMs) const {
  return nowMs >= e.lockedUntilMs && nowMs - e.lastFailureMs > rules_.maxLockMs &&
         nowMs - e.lastFailureMs > rules_.windowMs;
}

std::int64_t LoginThrottle::LockedFor(std::string_view key, std::int64_t nowMs) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return 0;
  return std::max<std::int64_t>(0, it->second.lockedUntilMs - nowMs);
}

void LoginThrottle::MakeRoom(std::int64_t nowMs) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = Expired(it->second, nowMs) ? entries_.erase(it) : std::next(it);
  }
  // Evicts by the later of lock end and last failure, earliest first. The empty test ends the loop
  // when capacity is 0.
  while (entries_.size() >= rules_.capacity && !entries_.empty()) {
    auto soonest =
        std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
          return std::max(a.second.lockedUntilMs, a.second.lastFailureMs) <
                 std::max(b.second.lockedUntilMs, b.second.lastFailureMs);
        });
    entries_.erase(soonest);
  }
}

void LoginThrottle::Failure(std::string_view key, std::int64_t nowMs) {
  auto it = entries_.find(std::string(key));
  if (it != entries_.end() && Expired(it->second, nowMs)) {
    entries_.erase(it);
    // The erased iterator is invalid; end() makes the key start afresh below, without its old lock
    // length.
    it = entries_.end();
  }
  if (it == entries_.end()) {
    if (entries_.size() >= rules_.capacity) MakeRoom(nowMs);
    it = entries_.emplace(std::string(key), Entry{}).first;
  }
  Entry& e = it->second;
  e.lastFailureMs = nowMs;
  if (nowMs < e.lockedUntilMs) return;  // refused unchecked: not a failure of a check
  // A key locked before skips the window count: by the default rules its locks last 60, 120, 240,
  // 480, then 900 seconds, 960 being capped.
  if (e.lockMs > 0) {
    e.lockMs = std::min(e.lockMs * 2, rules_.maxLockMs);
    e.lockedUntilMs = nowMs + e.lockMs;
    return;
  }
  e.recent[e.next] = nowMs;
  e.next = (e.next + 1) % kMaxFailures;
  e.held = std::min(e.held + 1, kMaxFailures);
  int inWindow = 0;
  for (std::size_t i = 0; i < e.held; ++i) {
    if (nowMs - e.recent[i] < rules_.windowMs) ++inWindow;
  }
  if (inWindow >= rules_.failures) {
    e.lockMs = std::min(rules_.firstLockMs, rules_.maxLockMs);
    e.lockedUntilMs = nowMs + e.lockMs;
  }
}

void LoginThrottle::Forget(std::string_view key) {
  entries_.erase(std::string(key));
}
