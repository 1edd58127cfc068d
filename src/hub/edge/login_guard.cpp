/*
 * Passes each login result to two throttles under one lock, with times counted in milliseconds
 * from the guard's construction.
 */
#include "hub/edge/login_guard.h"

#include <algorithm>

LoginGuard::LoginGuard(ThrottleRules rules)
    : start_(std::chrono::steady_clock::now()), addresses_(rules), names_(rules) {}

std::int64_t LoginGuard::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// Folds only A to Z, whatever the locale, so "Sysop" and "SYSOP" share one count; other bytes stay
// as they are.
std::string LoginGuard::NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::int64_t LoginGuard::LockedFor(std::string_view address, std::string_view name) {
  std::int64_t now = NowMs();
  std::lock_guard lock(mu_);
  // Either lock is enough to hold a login back: 3000 for the address and 8000 for the name give
  // 8000.
  return std::max(addresses_.LockedFor(address, now), names_.LockedFor(NameKey(name), now));
}

void LoginGuard::Failure(std::string_view address, std::string_view name) {
  std::int64_t now = NowMs();
  std::lock_guard lock(mu_);
  addresses_.Failure(address, now);
  names_.Failure(NameKey(name), now);
}

void LoginGuard::Success(std::string_view name) {
  std::lock_guard lock(mu_);
  names_.Forget(NameKey(name));
}
