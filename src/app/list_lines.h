// Reading the list file's lines for normalising: LF ends a line, every CR is
// dropped wherever it stands, and a last line without LF is lost. Lines are
// kept whole however long they are: cutting them into pieces would shift
// every later group of the wall by a line. NUL, Ctrl-Z and all other bytes
// pass through. The reader is pure: bytes come from a ByteSource, a block of
// up to 2048 at a time.
#pragma once

#include <cstdint>
#include <string>

#include "pure/text_lines.h"

struct BufferedLineReader {
  explicit BufferedLineReader(ByteSource& from) : source(from) {}

  ByteSource& source;
  char block[2048];
  std::int16_t blockCount = 0;     // bytes the last block read delivered
  std::int16_t blockPosition = 0;  // bytes of that block taken so far
  bool atEnd = false;              // a block read delivered nothing
};

// The next line, without CRs and its LF, in `line`. At the end of the bytes
// it sets atEnd and gives an empty line, dropping an unterminated rest.
void ReadBufferedLine(BufferedLineReader& reader, std::string& line);
