/*
 * Reads a list by searching for fixed tag strings and turns it into entries with decoded text and
 * a Unix time. ParseOnelinerList cuts out one block at a time, ElementText finds an element inside
 * it, and XmlUnescape and ParseTimestamp convert the contents. Markup is located before references
 * are decoded, so an escaped "&lt;" in a value can't be mistaken for a tag.
 */
#include "hub/logic/list_import.h"

#include <array>
#include <utility>

#include "hub/logic/text_encoding.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March here, which puts the leap day at the very end of a year; January
  // and February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down to the right
  // 400-year era.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0, 1 April gives 155 / 5 = 31.
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and the Unix epoch. For
  // 1970-01-01, era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

bool ReadDigits(std::string_view s, std::size_t at, std::size_t count, int& value) {
  // Checks the range itself, so callers may ask for digits before they know the length. On failure
  // value may already have been changed.
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// The character a reference's body ("#38", "#x26", "amp") stands for.
std::optional<char32_t> ReferencedCharacter(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 5> kNamed = {
      {{"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}}};
  for (const auto& [entity, ch] : kNamed) {
    if (name == entity) return ch;
  }
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  // Eight digits, even FFFFFFFF in hex, fit 32 bits, so the sum below can't wrap around before the
  // range check.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The contents of the first <tag>...</tag> in block, if any.
std::optional<std::string_view> ElementText(std::string_view block, std::string_view tag) {
  // The tag must match exactly: one with attributes or other letter case is not found.
  std::string open(1, '<');
  open.append(tag).append(1, '>');
  std::string close("</");
  close.append(tag).append(1, '>');
  std::size_t start = block.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = block.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return block.substr(start, end - start);
}

}  // namespace

std::string XmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      std::size_t semi = text.find(';', i + 1);
      // The longest body accepted, "#x" with eight digits, puts the semicolon 11 places on. The
      // limit keeps a plain ampersand from pairing with a distant semicolon.
      if (semi != std::string_view::npos && semi - i <= 12) {
        if (auto ch = ReferencedCharacter(text.substr(i + 1, semi - i - 1))) {
          AppendCodePoint(out, *ch);
          // Continues after the semicolon without scanning the decoded character again, so
          // "&amp;lt;" becomes "&lt;" and not "<".
          i = semi;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::int64_t> ParseTimestamp(std::string_view s) {
  int year, month, day, hour, minute, second = 0;
  // The size test must come before s[4] and the later fixed positions are read; 16 characters
  // reach through the minutes.
  if (!ReadDigits(s, 0, 4, year) || s.size() < 16 || s[4] != '-' || !ReadDigits(s, 5, 2, month) ||
      s[7] != '-' || !ReadDigits(s, 8, 2, day) || (s[10] != ' ' && s[10] != 'T') ||
      !ReadDigits(s, 11, 2, hour) || s[13] != ':' || !ReadDigits(s, 14, 2, minute))
    return std::nullopt;
  std::string_view rest = s.substr(16);
  if (!rest.empty() && rest[0] == ':') {
    if (!ReadDigits(rest, 1, 2, second)) return std::nullopt;
    rest.remove_prefix(3);
  }
  if (rest == "Z") rest.remove_prefix(1);
  if (!rest.empty()) return std::nullopt;
  // February is given 29 days here; the leap year test below then refuses that day in 1900 but
  // allows it in 2000.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
         std::int64_t{minute} * 60 + second;
}

std::vector<ListedOneliner> ParseOnelinerList(std::string_view document) {
  std::vector<ListedOneliner> out;
  constexpr std::string_view kOpen = "<oneliner>";
  constexpr std::string_view kClose = "</oneliner>";
  std::size_t at = 0;
  while (true) {
    std::size_t start = document.find(kOpen, at);
    if (start == std::string_view::npos) break;
    start += kOpen.size();
    std::size_t end = document.find(kClose, start);
    std::string_view block = document.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An unclosed block runs to the end of the document, and this position makes the next search
    // end the loop.
    at = end == std::string_view::npos ? document.size() : end + kClose.size();
    std::optional<std::string_view> text = ElementText(block, "text");
    if (!text) continue;
    ListedOneliner item;
    item.text = XmlUnescape(*text);
    item.alias = XmlUnescape(ElementText(block, "alias").value_or(""));
    item.bbsName = XmlUnescape(ElementText(block, "bbsname").value_or(""));
    // An unreadable stamp leaves postedSeconds unset but keeps the entry.
    if (auto posted = ElementText(block, "posted")) item.postedSeconds = ParseTimestamp(*posted);
    out.push_back(std::move(item));
  }
  return out;
}
