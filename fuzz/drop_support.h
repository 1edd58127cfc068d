// Shared body of the drop file targets: the fuzz input becomes the drop file
// in the /D directory and ReadDropFile reads it. A drop file that is there
// never ends the program, whatever it holds; the caller's names come out
// upper-cased and the node is never 0.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "doorkit/setup/drop_files.h"
#include "fuzz_support.h"
#include "pure/text.h"

namespace fuzz {

inline int ReadFuzzedDropFile(std::uint8_t kind, const char* name, const std::uint8_t* data,
                              std::size_t size, bool stdioLine) {
  FreshDoor();
  door.dropFileKind = kind;
  door.dropFilePath = WorkDir() + "/";
  door.nodeNumber = 1;
  door.stdioLine = stdioLine;
  WriteWorkFile(name, std::string_view(reinterpret_cast<const char*>(data), size));
  int code = RunGuarded([] { ReadDropFile(); });
  if (code != -1) std::abort();
  if (door.userFirstName != UpperStr(door.userFirstName)) std::abort();
  if (door.userLastName != UpperStr(door.userLastName)) std::abort();
  if (door.nodeNumber == 0) std::abort();
  if (stdioLine && door.localMode) std::abort();
  return 0;
}

}  // namespace fuzz
