/*
 * Writes JSON by appending to a string the caller owns, so a long list can be built in pieces.
 * AppendMembers leaves the object open, and its two callers either close it or add a removed
 * member first. An entry's text values go through AppendJsonString, which works on code points
 * rather than bytes.
 */
#include "hub/logic/wall_json.h"

#include "hub/logic/text_encoding.h"

namespace {

void AppendHex4(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (char32_t c : CodePointsOf(utf8)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      // JSON allows these two raw, but older JavaScript ends a line at them inside a string
      // literal.
      case 0x2028:
      case 0x2029:
        AppendHex4(out, static_cast<unsigned>(c));
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHex4(out, static_cast<unsigned>(c));
        } else {
          AppendCodePoint(out, c);
        }
    }
  }
  out += '"';
}

namespace {

// The object without its closing brace.
void AppendMembers(std::string& out, const WallEntry& e) {
  out += "{\"id\":";
  out += std::to_string(e.id);
  out += ",\"text\":";
  AppendJsonString(out, e.text);
  out += ",\"alias\":";
  AppendJsonString(out, e.alias);
  out += ",\"bbs\":";
  AppendJsonString(out, e.bbsName);
  out += ",\"account\":";
  if (e.account) {
    AppendJsonString(out, *e.account);
  } else {
    out += "null";
  }
  out += ",\"posted\":\"";
  out += FormatUtcTimestamp(e.postedSeconds);
  out += '"';
}

}  // namespace

void AppendOnelinerJson(std::string& out, const WallEntry& e) {
  AppendMembers(out, e);
  out += '}';
}

void AppendStoredOnelinerJson(std::string& out, const WallEntry& e,
                              std::optional<std::int64_t> removedMs) {
  AppendMembers(out, e);
  out += ",\"removed\":";
  if (removedMs) {
    out += '"';
    // The fraction of a second is dropped: 1999 ms is written as second 1.
    out += FormatUtcTimestamp(*removedMs / 1000);
    out += '"';
  } else {
    out += "null";
  }
  out += '}';
}

std::string RenderWallJson(const std::vector<WallEntry>& newestFirst) {
  std::string out(kJsonListHead);
  for (std::size_t i = 0; i < newestFirst.size(); ++i) {
    AppendOnelinerJson(out, newestFirst[i]);
    // JSON allows no comma after the last object, so that one gets the line end alone.
    out += i + 1 < newestFirst.size() ? ",\n" : "\n";
  }
  out += kJsonListTail;
  return out;
}
