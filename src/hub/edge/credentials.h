// Passwords of hub accounts: stored only as salted slow hashes (Argon2id,
// libsodium's crypto_pwhash_str), checked against presented credentials.
//
// A slow hash on every post would cap the hub at a few posts a second, so
// the verifier remembers, per account, a keyed digest of the password last
// verified and the stored hash it was verified against. The key is random
// per process, so the digests are worthless outside it and no password is
// kept in the clear. A presented password hits only when its digest and the
// account's current stored hash both match: a wrong password is never
// remembered as good, and a new password takes effect at once. Whether the
// account is enabled is the caller's business (it reads the row anyway).
//
// A name with no account is checked against a dummy hash made at start with
// the same cost, so it takes as long as a wrong password for a real one.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Calls sodium_init; false if libsodium cannot start.
bool StartCrypto();

// Overwrites a secret's bytes in a way the compiler keeps.
void WipeSecret(std::string& secret);

// The stored form of a password; nullopt when the hash cannot be made
// (libsodium's memory for it was refused).
std::optional<std::string> HashPassword(std::string_view password);

class CredentialVerifier {
 public:
  // capacity: accounts remembered at once.
  explicit CredentialVerifier(std::size_t capacity = 4096);
  ~CredentialVerifier();
  CredentialVerifier(const CredentialVerifier&) = delete;
  CredentialVerifier& operator=(const CredentialVerifier&) = delete;

  // Quick: true when this password was verified for this account and hash.
  bool Remembered(std::string_view account, std::string_view password,
                  std::string_view storedHash) const;
  // Slow (tens of milliseconds, 64 MiB): the hash itself; a good password
  // is remembered. An empty storedHash checks against the dummy hash and is
  // always false.
  bool CheckSlowly(std::string_view account, std::string_view password,
                   std::string_view storedHash);
  // Both: the quick way first.
  bool Verify(std::string_view account, std::string_view password, std::string_view storedHash);

  // Slow hashes computed so far.
  std::size_t SlowChecks() const;

 private:
  static constexpr std::size_t kDigestBytes = 32;
  struct Entry {
    unsigned char digest[kDigestBytes];
    std::string storedHash;
  };
  void Digest(std::string_view password, unsigned char* out) const;
  void Remember(std::string_view account, const unsigned char* digest, std::string_view storedHash);

  unsigned char key_[32];
  std::string dummyHash_;
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::string> order_;  // oldest first, for eviction
  std::size_t slowChecks_ = 0;
};
