/*
 * Cuts a byte source into lines one block at a time. Each call searches the unread part of the
 * block for LF, appends what precedes it without CRs, and refills when the block is used up. The
 * position kept in the reader lets the next call go on in the same block.
 */
#include "app/list_lines.h"

#include <cstring>

#include "pure/keys.h"

namespace {

// Appends [from, to) to line with every CR left out.
void AppendWithoutCr(std::string& line, const char* from, const char* to) {
  while (from < to) {
    const void* cr = std::memchr(from, Key::kReturn, static_cast<std::size_t>(to - from));
    const char* stop = cr ? static_cast<const char*>(cr) : to;
    line.append(from, stop);
    from = cr ? stop + 1 : to;
  }
}

}  // namespace

void ReadBufferedLine(BufferedLineReader& reader, std::string& line) {
  line.clear();
  for (;;) {
    if (reader.blockPosition >= reader.blockCount) {
      std::size_t got = reader.source.Read(reader.block, sizeof reader.block);
      reader.blockCount = static_cast<std::int16_t>(got);
      reader.blockPosition = 0;
      if (got == 0) {
        reader.atEnd = true;
        line.clear();
        return;
      }
    }
    const char* from = reader.block + reader.blockPosition;
    const char* end = reader.block + reader.blockCount;
    const void* lf = std::memchr(from, Key::kLineFeed, static_cast<std::size_t>(end - from));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    AppendWithoutCr(line, from, stop);
    // With "ab\ncd" in the block, the first call stops at 3, past the LF; the second takes "cd",
    // lands on 5, the count, and so reads another block.
    reader.blockPosition = static_cast<std::int16_t>((stop - reader.block) + (lf ? 1 : 0));
    if (lf) return;
  }
}
