/*
 * Decides from a document's first line whether it declares UTF-8. DeclaresUtf8 steps over a byte
 * order mark, requires the opening and hands the rest to Attributes, which yields one name and
 * value per call until encoding turns up or the text stops fitting.
 */
#include "pure/xml_declaration.h"

#include <cstddef>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kOpen = "<?xml";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Letters are enough for version, encoding and standalone; the "?" of "?>" ends the reading.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    char y = b[i];
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Reads the declaration's pseudo-attributes one by one from `at`.
class Attributes {
 public:
  explicit Attributes(std::string_view text) : text_(text) {}

  // The next name and value; false at the declaration's end or at anything
  // that is no pseudo-attribute.
  bool Next(std::string_view& name, std::string_view& value) {
    std::size_t spaces = SkipSpaces();
    std::size_t start = at_;
    while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
    // White space is required before each name, so "<?xml-stylesheet" yields nothing, nor does a
    // name set right against the last quote.
    if (at_ == start || spaces == 0) return false;  // a name, after white space
    name = text_.substr(start, at_ - start);
    SkipSpaces();
    if (at_ >= text_.size() || text_[at_] != '=') return false;
    ++at_;
    SkipSpaces();
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
    char quote = text_[at_++];
    // Only the same quote closes the value, so the other kind may stand inside it.
    std::size_t end = text_.find(quote, at_);
    if (end == std::string_view::npos) return false;
    value = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }

 private:
  std::size_t SkipSpaces() {
    std::size_t from = at_;
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
    return at_ - from;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool DeclaresUtf8(std::string_view firstLine) {
  // On a line shorter than the mark, substr gives what there is and the comparison fails.
  if (firstLine.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    firstLine.remove_prefix(kByteOrderMark.size());
  if (firstLine.substr(0, kOpen.size()) != kOpen) return false;
  Attributes attributes(firstLine.substr(kOpen.size()));
  std::string_view name;
  std::string_view value;
  while (attributes.Next(name, value))
    if (name == "encoding") return EqualsNoCase(value, "UTF-8");
  return false;
}
