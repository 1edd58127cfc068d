// The hub's fuzz targets' check: a property that fails stops the run at that
// input (a trap, so the fuzzer keeps the input and its stack).
#pragma once

inline void Require(bool ok) {
  if (!ok) __builtin_trap();
}
