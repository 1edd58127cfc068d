// The telnet filter on arbitrary received bytes (no crash, bounded state),
// and the round trip: any data without CR, escaped for the socket and read
// back through the filter, comes out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pure/telnet_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TelnetFilter raw;
  std::size_t out = 0;
  for (char c : bytes) {
    std::uint8_t b = 0;
    if (raw.Take(static_cast<std::uint8_t>(c), b)) ++out;
  }
  if (out > size) std::abort();

  std::string plain;
  for (char c : bytes)
    if (static_cast<std::uint8_t>(c) != Key::kReturn) plain.push_back(c);
  std::string wire;
  AppendTelnetEscaped(wire, plain);
  TelnetFilter back;
  std::string got;
  for (char c : wire) {
    std::uint8_t b = 0;
    if (back.Take(static_cast<std::uint8_t>(c), b)) got.push_back(static_cast<char>(b));
  }
  if (got != plain) std::abort();
  if (back.state() != TelnetFilter::State::kData) std::abort();
  return 0;
}
