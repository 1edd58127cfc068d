/*
 * Writes the door's XML document and answers the questions HTTP caching asks about it.
 * RenderWallXml puts the head, one AppendWallXmlEntry per one-liner and the tail together, the
 * same pieces an export can write one at a time. XmlEscape and FormatUtcTimestamp also serve the
 * feed, the JSON and the page, so a change to either shows in those too. WallEntityTag makes a
 * body's tag, and IfNoneMatchHits compares such a tag with a request header.
 */
#include "hub/logic/wall_xml.h"

#include "hub/logic/header_text.h"
#include "pure/hash64.h"

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Moves the start of the count to 0000-03-01. With years that begin in March, the leap day comes
  // last in its year.
  days += 719468;
  // An era is 400 years, or 146097 days. Taking off 146096 first makes the division round down for
  // negative counts: -1 gives era -1, not 0.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  // Leap days are taken out before dividing by 365. For 1970-01-01 doe is 135080, which gives yoe
  // 369 and, with era 4, the March-based year 1969.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March (0) to February (11), and (153 * mp + 2) / 5 is the number of days
  // before month mp. For 1970-01-01 doy is 306, so mp is 10 and the day 1: January, which belongs
  // to the next civil year.
  std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

// The value goes in as given, so callers escape text first.
void AppendElementLine(std::string& out, std::string_view tag, std::string_view value) {
  out += "    <";
  out += tag;
  out += '>';
  out += value;
  out += "</";
  out += tag;
  out += ">\n";
}

std::string_view WithoutWeakPrefix(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Going byte by byte is sound for UTF-8, as the bytes of a longer character are all 0x80 or
  // above and match no case here. The unsigned cast below keeps them from passing for controls
  // where char is signed.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // Other C0 controls are not allowed in XML at all.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\xEF\xBF\xBD";  // U+FFFD
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

// Appends a non-negative number in decimal, zero-filled to at least width digits.
void AppendDigits(std::string& out, std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string FormatUtcTimestamp(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
  // C++ division rounds toward zero, so times before 1970 need a day borrowed: -1 becomes day -1
  // with 86399 seconds, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year, month, day;
  CivilFromDays(days, year, month, day);
  std::string out;
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, month, 2);
  out += '-';
  AppendDigits(out, day, 2);
  out += 'T';
  AppendDigits(out, rest / 3600, 2);
  out += ':';
  AppendDigits(out, rest / 60 % 60, 2);
  out += ':';
  AppendDigits(out, rest % 60, 2);
  out += 'Z';
  return out;
}

void AppendWallXmlEntry(std::string& out, const WallEntry& e) {
  out += "  <oneliner>\n";
  AppendElementLine(out, "id", std::to_string(e.id));
  // Pipe codes stay in the values here, unlike in the feed.
  AppendElementLine(out, "text", XmlEscape(e.text));
  AppendElementLine(out, "alias", XmlEscape(e.alias));
  AppendElementLine(out, "bbsname", XmlEscape(e.bbsName));
  AppendElementLine(out, "posted", FormatUtcTimestamp(e.postedSeconds));
  out += "  </oneliner>\n";
}

std::string RenderWallXml(const std::vector<WallEntry>& newestFirst) {
  std::string out(kWallXmlHead);
  for (const WallEntry& e : newestFirst) AppendWallXmlEntry(out, e);
  out += kWallXmlTail;
  return out;
}

std::string WallEntityTag(std::string_view body) {
  // A cache validator, not a defence against anyone. The door's hash reads
  // memory at its own speed: a byte at a time (FNV-1a, until the wall grew
  // to 100 one-liners) took most of a new wall's time on the writer.
  std::uint64_t h = Hash64(body);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // Leading zeros are kept, so a tag is always 16 digits between its quotes.
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(h >> shift) & 0xF];
  return tag + '"';
}

bool IfNoneMatchHits(std::string_view header, std::string_view entityTag) {
  std::string_view mine = WithoutWeakPrefix(entityTag);
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    // Without a comma the substr takes the whole rest. Splitting at commas suits the tags made
    // here, whose hex digits contain none; empty items between commas are skipped.
    std::string_view item = TrimOws(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (item == "*") return true;
    if (!item.empty() && WithoutWeakPrefix(item) == mine) return true;
  }
  return false;
}
