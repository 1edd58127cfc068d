/*
 * Hashes passwords with libsodium and verifies them, taking a short path for those verified
 * before. Verify looks for a match in entries_, and on a miss runs SlowVerify and remembers a
 * success. mu_ guards entries_, order_ and slowChecks_; slowMu_ guards slowRunning_ and is
 * released while a hash is computed.
 */
#include "hub/edge/credentials.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

bool StartCrypto() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure, so repeated calls
  // succeed.
  return sodium_init() >= 0;
}

void WipeSecret(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
}

std::optional<std::string> HashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::nullopt;
  return std::string(out);
}

// Both limits are at least 1: with no slot SlowVerify would wait for ever, and with no capacity
// each new entry would be evicted at once.
CredentialVerifier::CredentialVerifier(std::size_t capacity, int slowChecks)
    : capacity_(std::max<std::size_t>(capacity, 1)), slowLimit_(std::max(slowChecks, 1)) {
  StartCrypto();
  randombytes_buf(key_, sizeof key_);
}

CredentialVerifier::~CredentialVerifier() {
  sodium_memzero(key_, sizeof key_);
  for (auto& [name, entry] : entries_) sodium_memzero(entry.digest, sizeof entry.digest);
}

void CredentialVerifier::Digest(std::string_view password, unsigned char* out) const {
  crypto_generichash(out, kDigestBytes, reinterpret_cast<const unsigned char*>(password.data()),
                     password.size(), key_, sizeof key_);
}

bool CredentialVerifier::SlowVerify(std::string_view password, std::string_view storedHash) {
  // crypto_pwhash_str_verify wants a NUL-terminated hash.
  std::string hash(storedHash);
  {
    std::unique_lock lock(slowMu_);
    slowFree_.wait(lock, [&] { return slowRunning_ < slowLimit_; });
    ++slowRunning_;
  }
  bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  {
    std::lock_guard lock(slowMu_);
    --slowRunning_;
  }
  slowFree_.notify_one();
  std::lock_guard lock(mu_);
  // Failed checks are counted too.
  ++slowChecks_;
  return ok;
}

bool CredentialVerifier::Verify(std::string_view account, std::string_view password,
                                std::string_view storedHash) {
  unsigned char digest[kDigestBytes];
  Digest(password, digest);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::string(account));
    // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
    // sides.
    if (it != entries_.end() && it->second.storedHash.size() == storedHash.size() &&
        sodium_memcmp(it->second.storedHash.data(), storedHash.data(), storedHash.size()) == 0 &&
        sodium_memcmp(it->second.digest, digest, kDigestBytes) == 0) {
      sodium_memzero(digest, sizeof digest);
      return true;
    }
  }
  if (!SlowVerify(password, storedHash)) {
    sodium_memzero(digest, sizeof digest);
    return false;
  }
  std::lock_guard lock(mu_);
  std::string key(account);
  // mu_ was free during the slow check, so another thread may have added this account. The entry
  // is then overwritten, and order_ must not get the name twice.
  auto [it, inserted] = entries_.try_emplace(key);
  std::memcpy(it->second.digest, digest, kDigestBytes);
  it->second.storedHash = std::string(storedHash);
  sodium_memzero(digest, sizeof digest);
  if (inserted) {
    order_.push_back(key);
    // Evicts by age of insertion, and a hit does not renew it: with capacity 2, adding a, b and c
    // drops a.
    while (entries_.size() > capacity_) {
      auto oldest = entries_.find(order_.front());
      if (oldest != entries_.end()) {
        sodium_memzero(oldest->second.digest, kDigestBytes);
        entries_.erase(oldest);
      }
      order_.pop_front();
    }
  }
  return true;
}

std::size_t CredentialVerifier::SlowChecks() const {
  std::lock_guard lock(mu_);
  return slowChecks_;
}
