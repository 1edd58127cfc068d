#include "hub/edge/credentials.h"

#include <gtest/gtest.h>

namespace {

class CredentialsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(StartCrypto());
    hashA = *HashPassword("alpha");
    hashB = *HashPassword("bravo");
  }
  static inline std::string hashA, hashB;
};

TEST_F(CredentialsTest, HashesAreSaltedAndSlow) {
  EXPECT_EQ(hashA.rfind("$argon2id$", 0), 0u) << hashA;
  EXPECT_NE(*HashPassword("alpha"), hashA);  // a new salt each time
  EXPECT_EQ(hashA.find("alpha"), std::string::npos);
}

TEST_F(CredentialsTest, RightPasswordIsRememberedWrongOneNever) {
  CredentialVerifier v;
  EXPECT_TRUE(v.Verify("fido", "alpha", hashA));
  EXPECT_EQ(v.SlowChecks(), 1u);
  EXPECT_TRUE(v.Verify("fido", "alpha", hashA));
  EXPECT_EQ(v.SlowChecks(), 1u);  // remembered

  for (int i = 0; i < 2; ++i) EXPECT_FALSE(v.Verify("fido", "alpha!", hashA));
  EXPECT_EQ(v.SlowChecks(), 3u);  // each wrong one costs the slow check again
  EXPECT_FALSE(v.Verify("fido", "", hashA));
  EXPECT_TRUE(v.Verify("fido", "alpha", hashA));
  EXPECT_EQ(v.SlowChecks(), 4u);  // and the right one is still remembered
}

TEST_F(CredentialsTest, NewStoredHashTakesEffectAtOnce) {
  CredentialVerifier v;
  EXPECT_TRUE(v.Verify("fido", "alpha", hashA));
  // The password was changed to bravo: the old one no longer passes.
  EXPECT_FALSE(v.Verify("fido", "alpha", hashB));
  EXPECT_TRUE(v.Verify("fido", "bravo", hashB));
  EXPECT_TRUE(v.Verify("fido", "bravo", hashB));
  EXPECT_EQ(v.SlowChecks(), 3u);
  // The remembered entry belongs to its account alone.
  EXPECT_TRUE(v.Verify("other", "bravo", hashB));
  EXPECT_EQ(v.SlowChecks(), 4u);
}

TEST_F(CredentialsTest, RemembersABoundedNumber) {
  CredentialVerifier v(2);
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(v.Verify(name, "alpha", hashA));
  EXPECT_EQ(v.SlowChecks(), 3u);
  EXPECT_TRUE(v.Verify("c", "alpha", hashA));
  EXPECT_TRUE(v.Verify("b", "alpha", hashA));
  EXPECT_EQ(v.SlowChecks(), 3u);
  EXPECT_TRUE(v.Verify("a", "alpha", hashA));  // the oldest went
  EXPECT_EQ(v.SlowChecks(), 4u);
}

TEST_F(CredentialsTest, GarbageStoredHashFails) {
  CredentialVerifier v;
  EXPECT_FALSE(v.Verify("fido", "alpha", "not a hash"));
  EXPECT_FALSE(v.Verify("fido", "alpha", ""));
}

}  // namespace
