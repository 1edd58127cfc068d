/*
 * Runs DeclaresUtf8 over a table of opening lines paired with the expected answer. It is true only
 * where an XML declaration stands at the very start, or right after a byte order mark, and names
 * UTF-8, in any letter case, inside matching quotes.
 */
#include "pure/xml_declaration.h"

#include <gtest/gtest.h>

TEST(XmlDeclaration, NamesUtf8OrNot) {
  struct Case {
    const char* line;
    bool utf8;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", true},
      {"<?xml version='1.0' encoding='Utf-8' standalone='yes'?>", true},
      {"<?xml version = \"1.0\"  encoding = \"UTF-8\" ?>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
      {"<?xml version=\"1.0\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF8\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-8'?>", false},  // quotes do not pair
      {"<?xml version=\"1.0\" encoding=UTF-8?>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?>", false},  // no space before the name
      {"<?xml version=\"1.0\" myencoding=\"UTF-8\"?>", false},
      {"<?xml version=\"1.0\" note=\"encoding='UTF-8'\"?>", false},
      {"  <?xml version=\"1.0\" encoding=\"UTF-8\"?>", false},  // not at the start
      {"<oneliners encoding=\"UTF-8\">", false},
      {"", false},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed line tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(DeclaresUtf8(c.line), c.utf8) << c.line;
}
