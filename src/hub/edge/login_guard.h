// The throttles of failed logins as the server uses them: one per client
// address, one per account name (names compare without case), behind one
// lock, on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "hub/logic/login_throttle.h"

class LoginGuard {
 public:
  explicit LoginGuard(ThrottleRules rules = {});

  // Milliseconds until this address and name may try again (the longer).
  std::int64_t LockedFor(std::string_view address, std::string_view name);
  void Failure(std::string_view address, std::string_view name);
  // A good password: the name's count is cleared (the address's stays, so
  // one good account cannot wash out guesses at others).
  void Success(std::string_view name);

 private:
  std::int64_t NowMs() const;
  static std::string NameKey(std::string_view name);

  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  LoginThrottle addresses_;
  LoginThrottle names_;
};
