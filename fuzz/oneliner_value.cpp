// Cutting a one-liner's value out of an arbitrary list line: never longer
// than a short string, never holding a "<", and a plain "<t>x</t>" line
// gives x back.
#include "app/oneliner_value.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  ShortStr value = CutValue(line);
  if (value.size() > ShortStr::kCapacity) std::abort();
  if (value.str().find('<') != std::string::npos) std::abort();

  std::string text;
  for (char c : line.substr(0, 200))
    if (c != '<' && c != '>') text.push_back(c);
  if (CutValue("  <t>" + text + "</t>").str() != text) std::abort();
  return 0;
}
