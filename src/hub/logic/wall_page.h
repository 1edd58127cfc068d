// The wall's web page, and the one-liners as its script receives them.
//
// A one-liner looks as the door draws it: the text from light grey, then
// "[" alias "]" with the alias in white, then " - " and the BBS name in
// light blue, each part's pipe codes carried out (the door's own scanner)
// and its colours carried on into the next part. Each run of one colour is
// a span of class fN (foreground 0-15) and, on another background than
// black, bM (0-7). Every value is escaped for HTML; nothing from the
// database ever becomes markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/wall_xml.h"

struct ColourRun {
  std::uint8_t fore = 7;
  std::uint8_t back = 0;
  std::string text;
};

struct OnelinerLook {
  std::vector<ColourRun> text, alias, bbs;
};

OnelinerLook LookOf(const WallEntry& entry);

// & < > " ' as entities (as XmlEscape writes them).
std::string HtmlEscape(std::string_view text);

// The page: the template with {{title}} and {{oneliners}} filled in (the
// title escaped, the one-liners as <li> elements, newest first).
std::string RenderWallPage(std::string_view pageTemplate, std::string_view title,
                           const std::vector<WallEntry>& newestFirst);

// The data of the page's update event: {"oneliners":[...]} with, for each,
// its id, posted time and its three parts as [fore, back, text] runs.
std::string RenderPageEventData(const std::vector<WallEntry>& newestFirst);
