// Fuzzes the reading of a list file for import: any bytes, and every value
// it gives back decodes without leaving a character reference half done.
#include "hub/logic/list_import.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hub/logic/wall_xml.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const ListedOneliner& item : ParseOnelinerList(input)) {
    // Escaping and reading back gives the value again.
    for (const std::string* value : {&item.text, &item.alias, &item.bbsName}) {
      bool plain = value->find_first_of("\t\n\r") == std::string::npos;
      bool controls = false;
      for (char c : *value) controls = controls || static_cast<unsigned char>(c) < 0x20;
      if (plain && !controls) Require(XmlUnescape(XmlEscape(*value)) == *value);
    }
    if (item.postedSeconds) {
      std::string stamp = FormatUtcTimestamp(*item.postedSeconds);
      Require(ParseTimestamp(stamp) == item.postedSeconds);
    }
  }
  if (auto seconds = ParseTimestamp(input))
    Require(ParseTimestamp(FormatUtcTimestamp(*seconds)) == seconds);
  return 0;
}
