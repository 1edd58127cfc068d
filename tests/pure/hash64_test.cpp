#include "pure/hash64.h"

#include <gtest/gtest.h>

#include <string>

// The algorithm's values (as xxhsum -H1 gives them) through every tail:
// bytes, a word of four, words of eight, and lanes of 32.
TEST(Hash64, KnownValues) {
  std::string ramp;
  for (int i = 0; i < 3 * 256; ++i) ramp += static_cast<char>(i % 256);
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  } cases[] = {
      {"", 0xef46db3751d8e999ULL},
      {"a", 0xd24ec4f1a98c6e5bULL},
      {"abc", 0x44bc2cf5ad770999ULL},
      {"abcdefgh", 0x3ad351775b4634b7ULL},
      {"abcdefghijkl", 0x4b09b7d3a233d4b3ULL},
      {"0123456789abcdef0123456789abcdef", 0x642a94958e71e6c5ULL},
      {"0123456789abcdef0123456789abcdef0123456789abcdefXYZ12", 0x4b0da477b3ead278ULL},
      {ramp, 0x8e03c838c596036fULL},
  };
  for (const Case& c : cases) EXPECT_EQ(Hash64(c.bytes), c.hash) << c.bytes.size() << " bytes";
}

TEST(Hash64, TheSeedAndAnyByteChangeIt) {
  std::string text(100, 'x');
  EXPECT_NE(Hash64(text, 1), Hash64(text, 2));
  std::string changed = text;
  changed[57] = 'y';
  EXPECT_NE(Hash64(text), Hash64(changed));
}
