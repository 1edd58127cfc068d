// Feeds arbitrary bytes to the UTF-8 pieces of the pure layer and checks:
// every character the decoder gives is well-formed (its own UTF-8 is exactly
// the bytes it came from: no overlong form, no surrogate, nothing past
// U+10FFFF), the streaming and the whole-text decoding agree, code page 437
// text survives the way to UTF-8 and back unchanged, a caller's key filter
// never types an ESC or a NUL, and the declaration reader takes any line.
#include "pure/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pure/caller_keys.h"
#include "pure/cp437.h"
#include "pure/xml_declaration.h"

namespace {

void CheckDecoder(std::string_view bytes) {
  Utf8Decoder decoder;
  Utf8ToCp437Stream stream;
  std::string sequence;  // the bytes of the character being read
  std::string streamed;  // what the stream made of the bytes
  std::size_t characters = 0;
  std::size_t ill = 0;
  std::size_t nextForStream = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    // The stream takes every byte once: it feeds a byte again on its own.
    std::uint8_t out = 0;
    if (i == nextForStream) {
      nextForStream = i + 1;
      if (stream.Take(b, out)) streamed += static_cast<char>(out);
    }
    Utf8Decoder::Step step = decoder.Feed(b);
    switch (step) {
      case Utf8Decoder::Step::kChar: {
        sequence += static_cast<char>(b);
        char32_t c = decoder.CodePoint();
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
        std::string again;
        AppendUtf8(again, c);
        if (again != sequence) std::abort();  // an overlong form or a wrong value
        ++characters;
        sequence.clear();
        break;
      }
      case Utf8Decoder::Step::kPending:
        sequence += static_cast<char>(b);
        if (sequence.size() > 3) std::abort();
        break;
      case Utf8Decoder::Step::kInvalid:
        if (!sequence.empty()) std::abort();
        ++ill;
        break;
      case Utf8Decoder::Step::kCutShort:
        if (sequence.empty()) std::abort();
        ++ill;
        sequence.clear();
        continue;  // fed again
    }
    ++i;
  }
  if (!sequence.empty()) ++ill;
  std::string whole = Utf8TextToCp437(bytes);
  // One byte per character and per ill-formed piece; the stream drops what "?" stands for.
  if (whole.size() != characters + ill) std::abort();
  std::string kept;
  for (char c : whole)
    if (c != '?') kept += c;
  std::string streamedKept;
  for (char c : streamed)
    if (c != '?') streamedKept += c;
  if (kept != streamedKept) std::abort();
  for (char c : streamed) {
    auto u = static_cast<std::uint8_t>(c);
    // Only ASCII can be a control byte: no glyph makes one.
    if (u < 0x20 && bytes.find(c) == std::string_view::npos) std::abort();
  }
}

void CheckRoundTrip(std::string_view cp437) {
  if (Utf8TextToCp437(Cp437TextToUtf8(cp437)) != cp437) std::abort();
  // In pieces into a small buffer, as the door's output makes it.
  std::string pieces;
  std::string_view rest = cp437;
  char buffer[7];
  while (!rest.empty()) {
    std::size_t n = Cp437TextToUtf8Into(rest, buffer);
    if (n == 0) std::abort();  // a buffer of 3 or more always takes one
    pieces.append(buffer, n);
  }
  if (pieces != Cp437TextToUtf8(cp437)) std::abort();
}

void CheckKeyFilter(std::string_view bytes) {
  CallerKeyFilter filter;
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    if (filter.Take(b) && (b == 0x1B || b == 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckDecoder(bytes);
  CheckRoundTrip(bytes);
  CheckKeyFilter(bytes);
  (void)DeclaresUtf8(bytes);
  return 0;
}
