/*
 * Turns a form body into decoded name and value pairs, all or nothing. The body is cut at "&" and
 * "=" while still encoded and each half is decoded afterwards, so an escaped separator such as %26
 * stays part of its value.
 */
#include "hub/logic/form.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;  // fewer than two characters follow
      int hi = HexValue(encoded[i + 1]);
      int lo = HexValue(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For %2B, 2 * 16 + 11 gives 43, a plus sign, appended as it is and not turned into a space.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

ParsedForm ParseUrlEncodedForm(std::string_view body) {
  ParsedForm form;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    // With no ampersand left the view becomes empty, which ends the loop.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::optional<std::string> decodedName = PercentDecode(name);
    std::optional<std::string> decodedValue = PercentDecode(value);
    if (!decodedName || !decodedValue) {
      // Fields decoded before the broken one are dropped too.
      form.fields.clear();
      form.error = "malformed form data: a percent sign not followed by two hex digits";
      return form;
    }
    form.fields.push_back(FormField{std::move(*decodedName), std::move(*decodedValue)});
  }
  form.ok = true;
  return form;
}
