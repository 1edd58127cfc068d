// The wall as the door reads it, and its validators for HTTP caching.
//
// The door takes values by line position, so the layout is fixed: the XML
// declaration, the opening tag <oneliners>, then seven lines per one-liner,
// newest first (<oneliner>, <id>, <text>, <alias>, <bbsname>, <posted>,
// </oneliner>), and the closing tag, with LF line ends and a line end after
// the closing tag too (the door shows a group only when its lines 1 to 5 are
// there, so the closing tag's line is never taken for a one-liner).
// Values are escaped (& < > " ' as entities) and can never break a line: a
// line break that reached the database by another way is written as a
// character reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WallEntry {
  std::int64_t id = 0;
  std::string text;  // UTF-8
  std::string alias;
  std::string bbsName;
  std::int64_t postedSeconds = 0;                     // Unix time, UTC
  std::optional<std::string> account = std::nullopt;  // who posted it; none for imported ones
  bool operator==(const WallEntry&) const = default;
};

std::string XmlEscape(std::string_view text);

// "2026-12-01T20:11:05Z".
std::string FormatUtcTimestamp(std::int64_t unixSeconds);

// The whole document for entries given newest first.
std::string RenderWallXml(const std::vector<WallEntry>& newestFirst);
// Its pieces, for a document written a part at a time (an export).
inline constexpr std::string_view kWallXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oneliners>\n";
inline constexpr std::string_view kWallXmlTail = "</oneliners>\n";
void AppendWallXmlEntry(std::string& out, const WallEntry& entry);

// A strong entity tag for a body: a quoted hash of its bytes, so the same
// wall has the same tag across restarts.
std::string WallEntityTag(std::string_view body);

// Whether an If-None-Match header names this tag (or is "*"). The weak
// comparison the header calls for: a W/ prefix on either side is ignored.
bool IfNoneMatchHits(std::string_view header, std::string_view entityTag);
