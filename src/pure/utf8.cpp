#include "pure/utf8.h"

#include <array>

namespace {

constexpr std::uint8_t kContinuationFirst = 0x80;
constexpr std::uint8_t kContinuationLast = 0xBF;

// The lead bytes of characters past ASCII: how many continuation bytes
// follow, and the range of the first of them. Every byte not here (80-C1,
// F5-FF) is no lead; C0 and C1 could only start overlong forms.
struct Lead {
  std::uint8_t first, last;   // the lead bytes of this row
  std::uint8_t following;     // continuation bytes after the lead
  std::uint8_t lower, upper;  // the range of the first continuation byte
};
constexpr std::array<Lead, 8> kLeads{{
    {0xC2, 0xDF, 1, 0x80, 0xBF},
    {0xE0, 0xE0, 2, 0xA0, 0xBF},  // below A0: an overlong form
    {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F},  // above 9F: a surrogate
    {0xEE, 0xEF, 2, 0x80, 0xBF},
    {0xF0, 0xF0, 3, 0x90, 0xBF},  // below 90: an overlong form
    {0xF1, 0xF3, 3, 0x80, 0xBF},
    {0xF4, 0xF4, 3, 0x80, 0x8F},  // above 8F: past U+10FFFF
}};

// The lead bits a lead byte of `following` continuation bytes keeps.
constexpr std::uint8_t kLeadBits[4] = {0x7F, 0x1F, 0x0F, 0x07};

}  // namespace

Utf8Decoder::Step Utf8Decoder::Feed(std::uint8_t byte) {
  if (left_ == 0) {
    if (byte < kContinuationFirst) {
      codePoint_ = byte;
      return Step::kChar;
    }
    for (const Lead& lead : kLeads) {
      if (byte < lead.first || byte > lead.last) continue;
      codePoint_ = byte & kLeadBits[lead.following];
      left_ = lead.following;
      lower_ = lead.lower;
      upper_ = lead.upper;
      return Step::kPending;
    }
    return Step::kInvalid;
  }
  if (byte < lower_ || byte > upper_) {
    left_ = 0;
    return Step::kCutShort;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  lower_ = kContinuationFirst;
  upper_ = kContinuationLast;
  return --left_ > 0 ? Step::kPending : Step::kChar;
}

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}
