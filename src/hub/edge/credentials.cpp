/*
 * Hashes passwords for storage and checks them at login, with libsodium. Verify first looks for a
 * recent success in a small table in memory and runs the costly password hash only when that
 * misses; a success there is put into the table. The table holds keyed digests, not passwords, and
 * is shared between threads under mu_, which is not held during the hashing.
 */
#include "hub/edge/credentials.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

bool StartCrypto() {
  // sodium_init gives 1 when it has run before, so calling this again is fine; only a negative
  // result is a failure.
  return sodium_init() >= 0;
}

void WipeSecret(std::string& secret) {
  // Overwrites the bytes but keeps the length: the string then holds zeros.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
}

std::optional<std::string> HashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  // The result carries its own salt and cost settings, so hashing one password twice gives
  // different texts. It fails mostly for want of memory.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::nullopt;
  return std::string(out);
}

CredentialVerifier::CredentialVerifier(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {
  StartCrypto();
  // Drawn anew for each verifier, so its digests mean nothing to another one.
  randombytes_buf(key_, sizeof key_);
  // A password nobody knows, hashed as an account's would be.
  unsigned char secret[32];
  randombytes_buf(secret, sizeof secret);
  dummyHash_ = HashPassword(std::string_view(reinterpret_cast<char*>(secret), sizeof secret))
                   .value_or(std::string());
  sodium_memzero(secret, sizeof secret);
}

CredentialVerifier::~CredentialVerifier() {
  sodium_memzero(key_, sizeof key_);
  for (auto& [name, entry] : entries_) sodium_memzero(entry.digest, sizeof entry.digest);
}

void CredentialVerifier::Digest(std::string_view password, unsigned char* out) const {
  crypto_generichash(out, kDigestBytes, reinterpret_cast<const unsigned char*>(password.data()),
                     password.size(), key_, sizeof key_);
}

bool CredentialVerifier::Remembered(std::string_view account, std::string_view password,
                                    std::string_view storedHash) const {
  unsigned char digest[kDigestBytes];
  Digest(password, digest);
  bool hit = false;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::string(account));
    // The stored hash must match too, so a new password makes the old entry miss. Sizes are
    // compared first because sodium_memcmp reads the same length from both.
    hit = it != entries_.end() && it->second.storedHash.size() == storedHash.size() &&
          sodium_memcmp(it->second.storedHash.data(), storedHash.data(), storedHash.size()) == 0 &&
          sodium_memcmp(it->second.digest, digest, kDigestBytes) == 0;
  }
  sodium_memzero(digest, sizeof digest);
  return hit;
}

bool CredentialVerifier::CheckSlowly(std::string_view account, std::string_view password,
                                     std::string_view storedHash) {
  // An empty storedHash means there is no account hash to check. The dummy is verified instead, to
  // cost about the same time, and !dummy comes last so the answer is still no.
  bool dummy = storedHash.empty();
  // crypto_pwhash_str_verify wants a NUL-terminated hash.
  std::string hash(dummy ? std::string_view(dummyHash_) : storedHash);
  bool ok = !hash.empty() &&
            crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0 && !dummy;
  {
    std::lock_guard lock(mu_);
    ++slowChecks_;
  }
  if (ok) {
    unsigned char digest[kDigestBytes];
    Digest(password, digest);
    Remember(account, digest, storedHash);
    sodium_memzero(digest, sizeof digest);
  }
  return ok;
}

void CredentialVerifier::Remember(std::string_view account, const unsigned char* digest,
                                  std::string_view storedHash) {
  std::lock_guard lock(mu_);
  std::string key(account);
  auto [it, inserted] = entries_.try_emplace(key);
  std::memcpy(it->second.digest, digest, kDigestBytes);
  it->second.storedHash = std::string(storedHash);
  // A known account is renewed in place and keeps its turn. With room for two, A, B, A, C drops A.
  if (!inserted) return;
  order_.push_back(key);
  while (entries_.size() > capacity_) {
    auto oldest = entries_.find(order_.front());
    if (oldest != entries_.end()) {
      sodium_memzero(oldest->second.digest, kDigestBytes);
      entries_.erase(oldest);
    }
    order_.pop_front();
  }
}

bool CredentialVerifier::Verify(std::string_view account, std::string_view password,
                                std::string_view storedHash) {
  return Remembered(account, password, storedHash) || CheckSlowly(account, password, storedHash);
}

std::size_t CredentialVerifier::SlowChecks() const {
  std::lock_guard lock(mu_);
  return slowChecks_;
}
