// Reading a one-liner list file (the wall's own format, or a sample list in
// it such as the door's examples/oneliners.xml) to seed a hub.
//
// Not a general XML parser: each <oneliner> ... </oneliner> block gives its
// <text>, <alias>, <bbsname> and <posted> elements' contents, with the five
// named entities and numeric character references decoded; anything else is
// kept as written. A block without a <text> element is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ListedOneliner {
  std::string text;
  std::string alias;
  std::string bbsName;
  std::optional<std::int64_t> postedSeconds;  // when the stamp could be read
};

std::vector<ListedOneliner> ParseOnelinerList(std::string_view document);

// Entities and character references decoded; an unknown or broken one stays.
std::string XmlUnescape(std::string_view text);

// "2026-12-01 20:11", "2026-12-01 20:11:05" or "2026-12-01T20:11:05Z", UTC.
std::optional<std::int64_t> ParseTimestamp(std::string_view text);
