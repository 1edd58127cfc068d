// Failed logins, counted per key (a client address, an account name), so
// that guessing passwords costs the guesser time and the hub nothing.
//
// After `failures` failures within `windowMs`, the key is locked for
// `firstLockMs`: attempts meanwhile are refused at once, without a password
// check, and count for nothing. Each failure after a lock (before the key is
// forgotten) locks it again for twice the time before, up to `maxLockMs`. A
// key is forgotten `maxLockMs` after its last failure, once no lock stands,
// or at once by Forget (a good password for the account). At most
// `capacity` keys are kept; when full, the key nearest to its end goes.
// Times are the caller's milliseconds; nothing here reads a clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct ThrottleRules {
  int failures = 5;
  std::int64_t windowMs = 60'000;
  std::int64_t firstLockMs = 60'000;
  std::int64_t maxLockMs = 900'000;
  std::size_t capacity = 65'536;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleRules rules = {}) : rules_(rules) {}

  // Milliseconds until the key may try again; 0 when it may now.
  std::int64_t LockedFor(std::string_view key, std::int64_t nowMs) const;
  void Failure(std::string_view key, std::int64_t nowMs);
  void Forget(std::string_view key);

  std::size_t Keys() const { return entries_.size(); }

 private:
  static constexpr std::size_t kMaxFailures = 16;
  struct Entry {
    std::array<std::int64_t, kMaxFailures> recent{};  // failure times, a ring
    std::size_t next = 0;
    std::size_t held = 0;
    std::int64_t lockMs = 0;  // the last lock's length; 0: never locked
    std::int64_t lockedUntilMs = 0;
    std::int64_t lastFailureMs = 0;
  };
  bool Expired(const Entry& e, std::int64_t nowMs) const;
  void MakeRoom(std::int64_t nowMs);

  ThrottleRules rules_;
  std::unordered_map<std::string, Entry> entries_;
};
