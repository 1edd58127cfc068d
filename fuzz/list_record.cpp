// The reader of the list's check record on arbitrary bytes, taken as they
// are and with a right sum line added after them (so the fuzzer reaches the
// numbers' forms, not only the sum): it never reads past them, and it takes
// a record only in the one form the writer makes, so whatever it takes
// writes back to exactly the same bytes.
#include "pure/list_record.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pure/hash64.h"

namespace {

void Check(std::string_view text) {
  std::optional<ListRecord> record = ParseListRecord(text);
  if (record && FormatListRecord(*record) != text) std::abort();
}

std::string WithSum(std::string_view lines) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint64_t sum = Hash64(lines);
  std::string text(lines);
  text += "sum ";
  for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(sum >> shift) & 0xF];
  text += '\n';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text);
  Check(WithSum(text));
  return 0;
}
