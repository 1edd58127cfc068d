#include "pure/entities.h"

#include <array>
#include <cstdint>

#include "pure/cp437.h"
#include "pure/keys.h"

namespace {

// Names held in place, not pointed to: the table needs no relocation at start.
struct NamedEntity {
  char name[5];
  char32_t codePoint;
};
constexpr std::array<NamedEntity, 5> kNamed{{
    {"amp", U'&'},
    {"lt", U'<'},
    {"gt", U'>'},
    {"quot", U'"'},
    {"apos", U'\''},
}};

constexpr char32_t kLastCodePoint = 0x10FFFF;
// Enough digits for any code point with leading zeros to spare; a longer
// number is no reference.
constexpr std::size_t kMaxDigits = 12;

bool IsControlCodePoint(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of the reference at the start of `ref` (which begins with
// "&"), and its length in bytes; length 0 when it is none.
struct Reference {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

Reference Numeric(std::string_view ref) {
  // "&#" digits ";" or "&#x" hex digits ";" (XML writes the x in lower case).
  bool hex = ref.size() > 2 && ref[2] == 'x';
  std::size_t at = hex ? 3 : 2;
  std::size_t first = at;
  std::uint32_t value = 0;
  for (; at < ref.size() && at - first < kMaxDigits; ++at) {
    int d = DigitValue(ref[at], hex);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > kLastCodePoint) return {};
  }
  if (at == first || at >= ref.size() || ref[at] != ';') return {};
  char32_t cp = value;
  if (IsSurrogate(cp)) return {};
  return {cp, at + 1};
}

Reference Named(std::string_view ref) {
  for (const NamedEntity& e : kNamed) {
    std::string_view name = e.name;
    if (ref.size() >= name.size() + 2 && ref.substr(1, name.size()) == name &&
        ref[name.size() + 1] == ';')
      return {e.codePoint, name.size() + 2};
  }
  return {};
}

Reference ReferenceAt(std::string_view ref) {
  if (ref.size() > 1 && ref[1] == '#') return Numeric(ref);
  return Named(ref);
}

}  // namespace

std::string DecodeEntities(std::string_view text, CodePointWriter write) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) amp = text.size();
    out.append(text.substr(at, amp - at));
    if (amp == text.size()) break;
    Reference r = ReferenceAt(text.substr(amp));
    if (r.length == 0) {
      out += '&';  // no reference: the "&" stays, and what follows is text
      at = amp + 1;
      continue;
    }
    if (!IsControlCodePoint(r.codePoint)) write(r.codePoint, out);
    at = amp + r.length;
  }
  return out;
}

void WriteUtf8(char32_t codePoint, std::string& out) {
  AppendUtf8(out, codePoint);
}

void WriteCp437(char32_t codePoint, std::string& out) {
  std::optional<std::uint8_t> byte = UnicodeToCp437(codePoint);
  if (!byte || *byte < Key::kSpace || *byte == Key::kDelete) {
    out += '?';
    return;
  }
  out += static_cast<char>(*byte);
}
