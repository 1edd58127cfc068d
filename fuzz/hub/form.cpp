// Fuzzes what a client sends with a post: the form body, the Authorization
// header, the If-None-Match header. Each parser must take any bytes, and
// what it accepts must hold the promises the rest of the hub relies on.
#include "hub/logic/form.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base64.h"
#include "hub/logic/basic_auth.h"
#include "hub/logic/post_rules.h"
#include "hub/logic/text_encoding.h"
#include "hub/logic/wall_json.h"
#include "hub/logic/wall_page.h"
#include "hub/logic/wall_xml.h"
#include "require.h"

namespace {

void CheckPost(std::string_view body) {
  PostCheck check = CheckPostForm(body);
  if (!check.post) {
    Require(check.refusal.status == 400 || check.refusal.status == 413);
    Require(!check.refusal.reason.empty());
    Require(check.refusal.reason.find('\n') == std::string::npos);
    return;
  }
  const NewPost& p = *check.post;
  for (const std::string* value : {&p.text, &p.alias, &p.bbsName}) {
    Require(IsWellFormedUtf8(*value));
    Require(!HasControlCharacter(*value));
    Require(TrimUnicodeSpace(*value) == *value);
  }
  Require(!p.text.empty());
  Require(CountCharacters(p.text) <= kMaxTextCharacters);
  Require(CountCharacters(p.alias) <= kMaxAliasCharacters);
  Require(CountCharacters(p.bbsName) <= kMaxBbsNameCharacters);
  // Whatever was accepted keeps the wall's seven lines per one-liner.
  WallEntry entry{1, p.text, p.alias, p.bbsName, 0};
  std::string wall = RenderWallXml({entry});
  std::size_t lines = 0;
  for (char c : wall) lines += c == '\n';
  Require(lines == 3 + 7);
  // On the page it is text: no markup of its own, one item a line.
  std::string page = RenderWallPage("{{oneliners}}", "t", {entry});
  std::size_t tags = 0, ends = 0;
  for (char c : page) {
    tags += c == '<';
    ends += c == '\n';
  }
  Require(ends == 1);
  std::size_t runs = 0;
  OnelinerLook look = LookOf(entry);
  for (const auto* part : {&look.text, &look.alias, &look.bbs}) runs += part->size();
  // <li>, three parts, a span a run, <time>, and each one's end.
  Require(tags == 2 * (1 + 3 + runs + 1));
  // An event's data is one line (a line end would end it), and so is the JSON's object.
  Require(RenderPageEventData({entry}).find('\n') == std::string::npos);
  std::string json;
  AppendOnelinerJson(json, entry);
  Require(json.find('\n') == std::string::npos && json.find('<') == std::string::npos);
}

void CheckForm(std::string_view body) {
  ParsedForm form = ParseUrlEncodedForm(body);
  if (!form.ok) {
    Require(form.fields.empty() && !form.error.empty());
    return;
  }
  std::size_t decoded = 0;
  for (const FormField& f : form.fields) decoded += f.name.size() + f.value.size();
  Require(decoded <= body.size());
}

void CheckCredentials(std::string_view header) {
  auto credentials = ParseBasicAuthorization(header);
  if (credentials) {
    Require(IsValidAccountName(credentials->name));
    auto again = ParseBasicAuthorization(
        "Basic " + EncodeBase64(credentials->name + ":" + credentials->password));
    Require(again && again->name == credentials->name && again->password == credentials->password);
  }
  if (auto bytes = DecodeBase64(header)) {
    auto back = DecodeBase64(EncodeBase64(*bytes));
    Require(back && *back == *bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckForm(input);
  CheckPost(input);
  CheckCredentials(input);
  Require(IsWellFormedUtf8(PostedBytesToUtf8(input)));
  IfNoneMatchHits(input, "\"0123456789abcdef\"");
  return 0;
}
