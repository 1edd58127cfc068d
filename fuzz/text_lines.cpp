// The text-file line reader on arbitrary bytes read in pieces of arbitrary
// sizes, checked against a plain model of its rules: a line ends at CR, CR LF
// or LF, Ctrl-Z ends the text, a line keeps at most 255 bytes, and at the end
// every read gives an empty line.
#include "pure/text_lines.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunked_source.h"

namespace {

std::vector<std::string> ModelLines(std::string_view text) {
  std::size_t z = text.find('\x1a');
  if (z != std::string_view::npos) text = text.substr(0, z);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else if (line.size() < ShortStr::kCapacity) {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sizes, text;
  fuzz::SplitSizes(data, size, sizes, text);
  std::vector<std::string> want = ModelLines(text);

  fuzz::ChunkedSource source(text, sizes);
  TextLineReader reader(source);
  std::vector<std::string> got;
  while (!reader.AtEnd()) {
    if (got.size() > text.size()) std::abort();
    got.push_back(reader.ReadLine().str());
  }
  for (int i = 0; i < 2; ++i)
    if (!reader.ReadLine().empty()) std::abort();
  if (got != want) std::abort();
  return 0;
}
