// Feeds arbitrary terminal bytes to the sysop's key decoder, each with a time
// drawn from the input (so lone-Esc waits run out at random places), and
// checks: keys are bounded, an extended key is always a 0 then a scan code,
// the wait it asks for is never negative or long, and after Finish nothing
// stays pending.
#include "pure/key_decoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder decoder;
  std::int64_t now = 0;
  bool afterZero = false;
  auto drain = [&] {
    int n = 0;
    while (decoder.HasKey()) {
      std::uint8_t key = decoder.PopKey();
      if (afterZero) {
        if (key == 0) std::abort();  // no scan code is 0
        afterZero = false;
      } else if (key == 0) {
        afterZero = true;
      }
      if (++n > 1000) std::abort();
    }
  };
  // Pairs: a byte, then a time step (high bit set: a Tick at the new time).
  for (std::size_t i = 0; i < size; i += 2) {
    decoder.Feed(data[i], now);
    if (i + 1 < size) {
      now += data[i + 1] & 0x7F;
      if (data[i + 1] & 0x80) decoder.Tick(now);
    }
    int wait = decoder.MsUntilDecision(now);
    if (wait < -1 || wait > KeyDecoder::kEscWaitMs) std::abort();
    if (!decoder.Pending() && wait != -1) std::abort();
    // A reader takes keys now and then; the queue must hold meanwhile.
    if ((i & 31) == 0) drain();
  }
  decoder.Finish();
  if (decoder.Pending()) std::abort();
  drain();
  if (decoder.PopKey() != 0) std::abort();
  return 0;
}
