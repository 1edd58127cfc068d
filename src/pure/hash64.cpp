/*
 * Digests the bytes in one pass: blocks of 32 go through four lanes that are folded into one
 * value, then the 0 to 31 bytes left go in by eights, one four and singles before a last mix. The
 * same bytes and seed give the same value on every machine.
 */
#include "pure/hash64.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// The algorithm reads its words little-endian on every machine.
std::uint64_t Word64(const char* p) {
  // Copied, not read through a cast pointer, since p may have any alignment.
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint64_t Word32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  // Widened on return, so the caller's multiplication by a prime runs in 64 bits.
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

std::uint64_t Round(std::uint64_t acc, std::uint64_t input) {
  return std::rotl(acc + input * kPrime2, 31) * kPrime1;
}

std::uint64_t Merge(std::uint64_t acc, std::uint64_t lane) {
  return (acc ^ Round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t Hash64(std::string_view bytes, std::uint64_t seed) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  std::uint64_t h;
  if (bytes.size() >= 32) {
    // Four lanes of 8 bytes, each its own chain, so they run side by side.
    std::uint64_t v1 = seed + kPrime1 + kPrime2;
    std::uint64_t v2 = seed + kPrime2;
    std::uint64_t v3 = seed;
    // May wrap below zero: unsigned arithmetic is modulo 2^64.
    std::uint64_t v4 = seed - kPrime1;
    for (; end - p >= 32; p += 32) {
      v1 = Round(v1, Word64(p));
      v2 = Round(v2, Word64(p + 8));
      v3 = Round(v3, Word64(p + 16));
      v4 = Round(v4, Word64(p + 24));
    }
    h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    h = Merge(Merge(Merge(Merge(h, v1), v2), v3), v4);
  } else {
    h = seed + kPrime5;
  }
  h += bytes.size();
  // Of 70 bytes, the lanes took 64: no eight fits, one four and two singles follow.
  for (; end - p >= 8; p += 8) h = std::rotl(h ^ Round(0, Word64(p)), 27) * kPrime1 + kPrime4;
  if (end - p >= 4) {
    h = std::rotl(h ^ (Word32(p) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
  }
  // Through unsigned char, or a byte from 0x80 up would be sign-extended where char is signed.
  for (; p < end; ++p)
    h = std::rotl(h ^ (static_cast<std::uint64_t>(static_cast<unsigned char>(*p)) * kPrime5), 11) *
        kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}
