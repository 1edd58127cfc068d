#include "hub/logic/form.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields FieldsOf(const ParsedForm& form) {
  Fields out;
  for (const FormField& f : form.fields) out.emplace_back(f.name, f.value);
  return out;
}

TEST(Form, DecodesFields) {
  const std::pair<std::string, Fields> cases[] = {
      {"oneliner=Hi%20there&alias=Sam&bbsname=Test%20BBS",
       {{"oneliner", "Hi there"}, {"alias", "Sam"}, {"bbsname", "Test BBS"}}},
      {"a=1+2%2B3", {{"a", "1 2+3"}}},         // + is a space, %2B a plus
      {"a=%26%3D%25%22", {{"a", "&=%\""}}},    // what would split or quote
      {"a=%e9%E9", {{"a", "\xE9\xE9"}}},       // hex in either case, raw bytes
      {"&&a=1&&", {{"a", "1"}}},               // empty pieces skipped
      {"flag&b=", {{"flag", ""}, {"b", ""}}},  // no "=", or nothing after it
      {"a=x=y", {{"a", "x=y"}}},               // the first "=" splits
      {"n%61me=v", {{"name", "v"}}},           // names are decoded too
      {"", {}},
  };
  for (const auto& [body, fields] : cases) {
    ParsedForm form = ParseUrlEncodedForm(body);
    EXPECT_TRUE(form.ok) << body;
    EXPECT_EQ(FieldsOf(form), fields) << body;
  }
}

TEST(Form, RefusesBrokenEscapes) {
  for (const char* body : {"a=%", "a=%4", "a=%G1", "a=%%41", "a=ok&b=%zz", "%2=x"}) {
    ParsedForm form = ParseUrlEncodedForm(body);
    EXPECT_FALSE(form.ok) << body;
    EXPECT_TRUE(form.fields.empty()) << body;
    EXPECT_NE(form.error.find("percent"), std::string::npos) << body;
  }
}

}  // namespace
