/*
 * Builds the Atom document as one string, front to back: the feed's own elements first, then an
 * entry per one-liner until the cap is met. A one-liner's pipe codes are stripped before its text
 * is escaped, and AppendElement expects values that are escaped already. Ids come from FeedUrn for
 * the feed and its entries alike, so they depend on nothing but the hub id and the one-liner's id.
 */
#include "hub/logic/wall_atom.h"

#include <algorithm>
#include <cstdint>

#include "pure/pipe_codes.h"

namespace {

// A character that is no hex digit counts as 0, so FeedUrn has no failure to report.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Emptiness is judged after the codes are gone, so an alias made of colour codes alone counts as
// none.
std::string Who(const WallEntry& e) {
  std::string alias = WithoutPipeCodes(e.alias);
  std::string bbs = WithoutPipeCodes(e.bbsName);
  if (alias.empty() && bbs.empty()) return "anonymous";
  if (alias.empty()) return bbs;
  if (bbs.empty()) return alias;
  return alias + " at " + bbs;
}

void AppendElement(std::string& out, std::string_view indent, std::string_view tag,
                   std::string_view escapedValue) {
  out += indent;
  out += '<';
  out += tag;
  out += '>';
  out += escapedValue;
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

std::string FeedUrn(std::string_view hubId, std::int64_t oneliner) {
  unsigned char bytes[16] = {};
  for (std::size_t i = 0; i < 16 && 2 * i + 1 < hubId.size(); ++i)
    bytes[i] = static_cast<unsigned char>(HexValue(hubId[2 * i]) * 16 + HexValue(hubId[2 * i + 1]));
  if (oneliner > 0) {
    // The id goes in big-endian over the hub's last eight bytes: 258 sets bytes 14 and 15 to 01
    // and 02, and the URN ends in -8000-000000000102.
    auto n = static_cast<std::uint64_t>(oneliner);
    for (int i = 15; i >= 8; --i) {
      bytes[i] = static_cast<unsigned char>(n & 0xFF);
      n >>= 8;
    }
  }
  // These bits go in last, as the id's loop may have just overwritten byte 8; the id's top two
  // bits give way to the variant.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x80);  // version 8
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC's variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "urn:uuid:";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string RenderWallAtom(std::string_view title, std::string_view hubId,
                           const std::vector<WallEntry>& newestFirst) {
  // Taken over the whole list, entries past the cap too; an empty wall gives 1970-01-01T00:00:00Z.
  std::int64_t updated = 0;
  for (const WallEntry& e : newestFirst) updated = std::max(updated, e.postedSeconds);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  AppendElement(out, "  ", "title", XmlEscape(title));
  AppendElement(out, "  ", "id", FeedUrn(hubId, 0));
  AppendElement(out, "  ", "updated", FormatUtcTimestamp(updated));
  out +=
      "  <link rel=\"alternate\" type=\"text/html\" href=\"/\"/>\n"
      "  <link rel=\"self\" type=\"application/atom+xml\" href=\"/feed.atom\"/>\n"
      "  <author><name>quipwal-hub</name></author>\n"
      "  <generator>quipwal-hub</generator>\n";
  std::size_t count = 0;
  for (const WallEntry& e : newestFirst) {
    if (count++ == kFeedEntries) break;
    std::string text = XmlEscape(WithoutPipeCodes(e.text));
    std::string when = FormatUtcTimestamp(e.postedSeconds);
    out += "  <entry>\n";
    AppendElement(out, "    ", "title", text);
    AppendElement(out, "    ", "id", FeedUrn(hubId, e.id));
    AppendElement(out, "    ", "updated", when);
    AppendElement(out, "    ", "published", when);
    out += "    <author><name>" + XmlEscape(Who(e)) + "</name></author>\n";
    // The fragment matches the id that the page gives the one-liner's list element.
    out += "    <link rel=\"alternate\" type=\"text/html\" href=\"/#o" + std::to_string(e.id) +
           "\"/>\n";
    out += "    <content type=\"text\">" + text + "</content>\n";
    out += "  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}
