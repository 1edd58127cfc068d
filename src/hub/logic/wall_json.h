// The wall as JSON, for other BBS software and the web page's updates.
//
// A document is {"oneliners":[...]} with one object a line, newest first:
// id, text, alias, bbs, account (null for an imported one-liner) and posted
// (ISO 8601 in UTC). Strings are escaped so that the text can stand
// anywhere, inside an HTML script too: quotes, backslashes, controls,
// < > & and the line and paragraph separators as \u escapes; a byte that
// is no UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/wall_xml.h"

// A JSON string, quoted.
void AppendJsonString(std::string& out, std::string_view utf8);

// One one-liner's object.
void AppendOnelinerJson(std::string& out, const WallEntry& entry);
// The same with a "removed" member (an export of every one-liner): when it
// was taken off the wall, null while it is on it.
void AppendStoredOnelinerJson(std::string& out, const WallEntry& entry,
                              std::optional<std::int64_t> removedMs);

inline constexpr std::string_view kJsonListHead = "{\"oneliners\":[\n";
inline constexpr std::string_view kJsonListTail = "]}\n";

std::string RenderWallJson(const std::vector<WallEntry>& newestFirst);
