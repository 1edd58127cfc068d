#include "app/oneliner_value.h"

#include "pure/cp437.h"
#include "pure/entities.h"
#include "pure/xml_declaration.h"

ListEncoding ListEncodingOf(std::string_view firstLine) {
  return DeclaresUtf8(firstLine) ? ListEncoding::kUtf8 : ListEncoding::kCp437;
}

ShortStr CutValue(std::string_view line) {
  std::size_t open = line.find('>');
  // A missing bracket leaves its side uncut; "<a>Hi</a>" becomes "Hi</a>" here and "Hi" after the
  // second cut.
  if (open != std::string_view::npos) line.remove_prefix(open + 1);
  std::size_t close = line.find('<');
  if (close != std::string_view::npos) line = line.substr(0, close);
  return ShortStr(line);
}

ShortStr WallValue(std::string_view line, ListEncoding encoding, ColourSequences colours) {
  std::string cleaned = CleanValue(CutValue(line).view(), colours);
  if (encoding == ListEncoding::kUtf8)
    return ShortStr(Utf8TextToCp437(DecodeEntities(cleaned, WriteUtf8)));
  return ShortStr(DecodeEntities(cleaned, WriteCp437));
}
