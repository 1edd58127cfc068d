#include "app/oneliner_value.h"

#include "pure/entities.h"
#include "pure/value_cleaner.h"

ShortStr CutValue(std::string_view line) {
  std::size_t open = line.find('>');
  if (open != std::string_view::npos) line.remove_prefix(open + 1);
  std::size_t close = line.find('<');
  if (close != std::string_view::npos) line = line.substr(0, close);
  return ShortStr(line);
}

ShortStr WallValue(std::string_view line) {
  return ShortStr(DecodeEntities(CleanValue(CutValue(line).view()), WriteCp437));
}
