#include "hub/logic/login_throttle.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kSecond = 1000;

TEST(LoginThrottle, FiveFailuresInAMinuteLockAndEachNextDoubles) {
  LoginThrottle t;
  std::int64_t now = 1'000'000;
  for (int i = 0; i < 4; ++i) {
    t.Failure("1.2.3.4", now + i * kSecond);
    EXPECT_EQ(t.LockedFor("1.2.3.4", now + i * kSecond), 0) << i;
  }
  t.Failure("1.2.3.4", now + 4 * kSecond);
  EXPECT_EQ(t.LockedFor("1.2.3.4", now + 4 * kSecond), 60 * kSecond);
  EXPECT_EQ(t.LockedFor("5.6.7.8", now + 4 * kSecond), 0);  // keys are apart
  // Attempts refused while locked count for nothing.
  t.Failure("1.2.3.4", now + 10 * kSecond);
  EXPECT_EQ(t.LockedFor("1.2.3.4", now + 10 * kSecond), 54 * kSecond);
  // Each failure after a lock: twice as long, up to 15 minutes.
  std::int64_t at = now + 64 * kSecond;
  for (std::int64_t expected : {120, 240, 480, 900, 900}) {
    EXPECT_EQ(t.LockedFor("1.2.3.4", at), 0);
    t.Failure("1.2.3.4", at);
    EXPECT_EQ(t.LockedFor("1.2.3.4", at), expected * kSecond);
    at += expected * kSecond;
  }
  // Quiet for the longest lock after the last: forgotten, counting anew.
  at += 901 * kSecond;
  t.Failure("1.2.3.4", at);
  EXPECT_EQ(t.LockedFor("1.2.3.4", at), 0);
}

TEST(LoginThrottle, FailuresSpreadOverMoreThanAMinuteDoNotLock) {
  LoginThrottle t;
  for (int i = 0; i < 20; ++i) {
    t.Failure("name", i * 15 * kSecond);  // four a minute
    EXPECT_EQ(t.LockedFor("name", i * 15 * kSecond), 0) << i;
  }
}

TEST(LoginThrottle, ForgetClearsAKeyAndTheTableIsBounded) {
  LoginThrottle t(ThrottleRules{5, 60 * kSecond, 60 * kSecond, 900 * kSecond, 100});
  for (int i = 0; i < 5; ++i) t.Failure("fido", i);
  EXPECT_GT(t.LockedFor("fido", 5), 0);
  t.Forget("fido");
  EXPECT_EQ(t.LockedFor("fido", 5), 0);
  for (int i = 0; i < 1000; ++i) t.Failure("name" + std::to_string(i), 10 + i);
  EXPECT_LE(t.Keys(), 100u);
}

}  // namespace
