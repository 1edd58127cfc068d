// The list file's line reader for normalising, on arbitrary bytes read in
// pieces of arbitrary sizes: the lines it gives, each with an LF after it,
// are exactly the text without its CRs up to the last LF (nothing lost,
// nothing added, however long a line), and the end is reached.
#include "app/list_lines.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "chunked_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sizes, text;
  fuzz::SplitSizes(data, size, sizes, text);

  std::string want;
  for (char c : text)
    if (c != '\r') want.push_back(c);
  std::size_t lastLf = want.rfind('\n');
  want.resize(lastLf == std::string::npos ? 0 : lastLf + 1);

  fuzz::ChunkedSource source(text, sizes);
  BufferedLineReader reader(source);
  std::string got, line;
  for (std::size_t rounds = 0;; ++rounds) {
    if (rounds > text.size() + 1) std::abort();  // every round takes a line or ends
    ReadBufferedLine(reader, line);
    if (reader.atEnd) {
      if (!line.empty()) std::abort();
      break;
    }
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();
    got += line;
    got += '\n';
  }
  if (got != want) std::abort();
  return 0;
}
