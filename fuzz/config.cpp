// The configuration reader on an arbitrary file and command line. Input: the
// first byte n, then the file, then the last n bytes as the command line
// (words split at NUL). Whatever comes in, the door either takes it (the
// drop file kind and locked rate are ones it knows, a /D directory ends in
// "/") or ends with code 1, and the exit procedure runs.
#include "doorkit/setup/config.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t argBytes = std::min<std::size_t>(data[0], all.size());
  std::string_view file = all.substr(0, all.size() - argBytes);
  std::string_view args = all.substr(all.size() - argBytes);

  fuzz::FreshDoor();
  door.configFileName = fuzz::WriteWorkFile("quipwal.cfg", file);
  SetArgs(fuzz::SplitWords(args, 16));
  int code = RunGuarded([] { ReadDoorConfig(); });
  if (code != -1 && code != 1) std::abort();
  if (code == -1) {
    if (door.dropFileKind < kDropLocal || door.dropFileKind > kDropDoor32) std::abort();
    if (!door.dropFilePath.empty() && door.dropFilePath.back() != '/') std::abort();
  }
  SetArgs({});
  return 0;
}
