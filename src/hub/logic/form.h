// An application/x-www-form-urlencoded body: fields joined by "&", each
// "name=value", names and values percent-encoded with "+" for a space (what
// curl's -d sends when the data is already encoded). Decoding gives bytes;
// what they mean is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FormField {
  std::string name;
  std::string value;
};

struct ParsedForm {
  bool ok = false;
  std::string error;  // one line, when !ok
  std::vector<FormField> fields;
};

// Empty pieces between ampersands are skipped; a piece without "=" is a
// name with an empty value. A "%" not followed by two hex digits makes the
// whole body malformed, so a damaged post is refused, not stored garbled.
ParsedForm ParseUrlEncodedForm(std::string_view body);

// Percent-decoding of one name or value; none on a broken escape.
std::optional<std::string> PercentDecode(std::string_view encoded);
