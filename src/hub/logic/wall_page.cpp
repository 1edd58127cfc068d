/*
 * Turns stored one-liners into runs of one colour and writes these out as HTML or JSON. LookOf
 * alone decides how a one-liner looks; AppendItemHtml, for the page, and RenderPageEventData, for
 * its updates, both start from it and so carry the same runs. Text stays raw inside the runs and
 * is escaped on the way out, by HtmlEscape for markup and by AppendJsonString for the event.
 */
#include "hub/logic/wall_page.h"

#include "hub/logic/wall_json.h"
#include "pure/pipe_codes.h"

namespace {

// The colours of a part as the door's writer would leave them.
struct Colours {
  std::uint8_t fore = 7;
  std::uint8_t back = 0;
};

// colours is input and output: it holds the colours in force at the start and is left as the last
// code set them, ready for the next part. A code alone adds no run, so "|07|15Hi" gives a single
// run in colour 15.
void AddRuns(std::vector<ColourRun>& runs, std::string_view text, Colours& colours) {
  PipeScanner scanner(text);
  PipePiece piece;
  while (scanner.Next(piece)) {
    switch (piece.kind) {
      case PipePiece::Kind::kFore:
        colours.fore = piece.colour;
        break;
      case PipePiece::Kind::kBack:
        colours.back = piece.colour;
        break;
      case PipePiece::Kind::kNewLine:
        // Never stored (a post with one is refused); a space if it were.
        piece.text = " ";
        [[fallthrough]];
      case PipePiece::Kind::kText:
        // Text in unchanged colours joins the last run, which keeps the spans few: "a|07b" begun
        // in colour 7 is one run, "ab".
        if (!runs.empty() && runs.back().fore == colours.fore && runs.back().back == colours.back) {
          runs.back().text += piece.text;
        } else {
          runs.push_back(ColourRun{colours.fore, colours.back, std::string(piece.text)});
        }
        break;
    }
  }
}

void AppendRunsHtml(std::string& out, std::string_view className,
                    const std::vector<ColourRun>& runs) {
  out += "<span class=\"";
  out += className;
  out += "\">";
  for (const ColourRun& run : runs) {
    out += "<span class=\"f";
    out += std::to_string(run.fore);
    // Background 0 gets no class, so a run on black carries its foreground class alone.
    if (run.back != 0) {
      out += " b";
      out += std::to_string(run.back);
    }
    out += "\">";
    out += HtmlEscape(run.text);
    out += "</span>";
  }
  out += "</span>";
}

void AppendRunsJson(std::string& out, const std::vector<ColourRun>& runs) {
  out += '[';
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i) out += ',';
    out += '[';
    out += std::to_string(runs[i].fore);
    out += ',';
    out += std::to_string(runs[i].back);
    out += ',';
    AppendJsonString(out, runs[i].text);
    out += ']';
  }
  out += ']';
}

// "2026-12-01 20:11 UTC": the time as the page shows it before its script
// puts it in the reader's zone.
std::string ShownTime(std::int64_t seconds) {
  // The offsets count on a four-digit year: characters 0 to 9 are the date, 10 is the T, and 11 to
  // 15 are hours and minutes.
  std::string iso = FormatUtcTimestamp(seconds);
  return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

void AppendItemHtml(std::string& out, const WallEntry& e) {
  OnelinerLook look = LookOf(e);
  std::string id = std::to_string(e.id);
  // The "o" and number form the anchor that the Atom feed's entry links point to.
  out += "<li class=\"oneliner\" id=\"o" + id + "\" data-id=\"" + id + "\">";
  AppendRunsHtml(out, "text", look.text);
  AppendRunsHtml(out, "alias", look.alias);
  AppendRunsHtml(out, "bbs", look.bbs);
  out += " <time datetime=\"" + FormatUtcTimestamp(e.postedSeconds) + "\">" +
         ShownTime(e.postedSeconds) + "</time></li>\n";
}

}  // namespace

OnelinerLook LookOf(const WallEntry& e) {
  OnelinerLook look;
  // One Colours serves all three parts, so the order of the calls matters: a background set in the
  // text lasts into the alias and the BBS name until another code changes it.
  Colours colours;
  AddRuns(look.text, "|07" + e.text, colours);
  AddRuns(look.alias, "[|15" + e.alias + "|07]", colours);
  AddRuns(look.bbs, " - |09" + e.bbsName, colours);
  return look;
}

std::string HtmlEscape(std::string_view text) {
  // HTML knows every entity and character reference XML writes.
  return XmlEscape(text);
}

std::string RenderWallPage(std::string_view pageTemplate, std::string_view title,
                           const std::vector<WallEntry>& newestFirst) {
  std::string items;
  for (const WallEntry& e : newestFirst) AppendItemHtml(items, e);
  std::string escapedTitle = HtmlEscape(title);
  std::string out;
  out.reserve(pageTemplate.size() + items.size());
  // Only the template is searched, never what was put in, so a one-liner reading "{{title}}" stays
  // as posted. In "a{{title}}b" open is 1 and close is 8; the name is the 5 characters from 3, and
  // removing 10 leaves "b".
  while (!pageTemplate.empty()) {
    std::size_t open = pageTemplate.find("{{");
    std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : pageTemplate.find("}}", open);
    // Covers a missing "{{" as well as one that is never closed: the rest is copied as it stands.
    if (close == std::string_view::npos) {
      out += pageTemplate;
      break;
    }
    out += pageTemplate.substr(0, open);
    std::string_view name = pageTemplate.substr(open + 2, close - open - 2);
    if (name == "title") {
      out += escapedTitle;
    } else if (name == "oneliners") {
      out += items;
    } else {
      // An unknown name is kept with its braces.
      out += pageTemplate.substr(open, close + 2 - open);
    }
    pageTemplate.remove_prefix(close + 2);
  }
  return out;
}

std::string RenderPageEventData(const std::vector<WallEntry>& newestFirst) {
  // The result holds no CR or LF: the separators have none, and AppendJsonString escapes those in
  // the text.
  std::string out = "{\"oneliners\":[";
  for (std::size_t i = 0; i < newestFirst.size(); ++i) {
    const WallEntry& e = newestFirst[i];
    OnelinerLook look = LookOf(e);
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(e.id) + ",\"posted\":\"" +
           FormatUtcTimestamp(e.postedSeconds) + "\",\"text\":";
    AppendRunsJson(out, look.text);
    out += ",\"alias\":";
    AppendRunsJson(out, look.alias);
    out += ",\"bbs\":";
    AppendRunsJson(out, look.bbs);
    out += '}';
  }
  out += "]}";
  return out;
}
