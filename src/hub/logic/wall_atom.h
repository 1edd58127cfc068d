// The wall as an Atom feed (RFC 4287): the newest one-liners, each an entry
// whose title and content are its text without pipe codes, by its alias at
// its BBS. Ids are URNs of UUIDs (version 8, RFC 9562): the feed's is the
// hub's own id, an entry's the hub's id with the one-liner's id in its last
// 62 bits, so they stay the same across restarts and differ between hubs.
// Links are relative to the feed's address (the page at /).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/wall_xml.h"

inline constexpr std::size_t kFeedEntries = 50;

// hubId: 32 hex digits (the database's).
std::string RenderWallAtom(std::string_view title, std::string_view hubId,
                           const std::vector<WallEntry>& newestFirst);

// "urn:uuid:..." for the hub (oneliner 0) or one of its one-liners.
std::string FeedUrn(std::string_view hubId, std::int64_t oneliner);
