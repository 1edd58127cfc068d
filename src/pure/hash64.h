// A 64-bit hash of bytes for telling contents apart, not for secrets: the
// xxHash64 algorithm (its published test values hold), which digests
// memory at about the speed it is read.
#pragma once

#include <cstdint>
#include <string_view>

std::uint64_t Hash64(std::string_view bytes, std::uint64_t seed = 0);
