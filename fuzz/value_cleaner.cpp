// Cleaning a list value, and decoding its references afterwards, on
// arbitrary bytes: nothing but printable bytes and whole colour sequences
// (ESC "[", digits and ";", "m") comes out of either, and cleaning a cleaned
// value changes nothing; with the colours dropped, no ESC comes out at all.
#include "pure/value_cleaner.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pure/entities.h"

namespace {

// Aborts unless text holds only the forms a caller's terminal may be sent.
void CheckAllowedForms(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 27) {
      if (i + 1 >= text.size() || text[i + 1] != '[') std::abort();
      i += 2;
      while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';')) ++i;
      if (i >= text.size() || text[i] != 'm') std::abort();
      continue;
    }
    if (c < 32 || c == 127) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string clean = CleanValue(raw);
  CheckAllowedForms(clean);
  if (clean.size() > raw.size()) std::abort();
  if (CleanValue(clean) != clean) std::abort();
  // Without colours: no ESC at all, and the same text as the colours kept.
  std::string plain = CleanValue(raw, ColourSequences::kDrop);
  if (plain.find('\x1b') != std::string::npos) std::abort();
  if (plain != CleanValue(clean, ColourSequences::kDrop)) std::abort();
  std::string shown = DecodeEntities(clean, WriteCp437);
  CheckAllowedForms(shown);
  if (shown.size() > clean.size()) std::abort();
  return 0;
}
