// The DOOR32.SYS reader on an arbitrary file (first byte bit 0: the door runs
// with /S), through ReadDropFile as the door calls it.
#include "drop_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  return fuzz::ReadFuzzedDropFile(kDropDoor32, "DOOR32.SYS", data + 1, size - 1,
                                  (data[0] & 1) != 0);
}
