// Reading text files a line at a time, the way every text file of the door
// is read (configuration, drop files, list file on display):
//   - a line ends at CR, at CR LF (the LF is skipped) or at a lone LF;
//   - Ctrl-Z (26) ends the text;
//   - a line gives at most 255 bytes, the rest of a longer line is skipped;
//   - at or past the end every read gives an empty line, never an error.
// The reader is pure: bytes come from a ByteSource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pure/text.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to size bytes into buffer; 0 at the end. Failures are the source's business.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

class StringByteSource final : public ByteSource {
 public:
  explicit StringByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

class TextLineReader {
 public:
  explicit TextLineReader(ByteSource& source)
      : source_(source), buffer_(new char[kFirstBlock]), capacity_(kFirstBlock) {}
  ShortStr ReadLine();
  bool AtEnd();  // no more text (end of data or Ctrl-Z)
  // The bytes of the source the lines read so far took, line ends included:
  // where the next line starts, counted from the source's first byte.
  std::uint64_t Taken() const { return before_ + pos_; }

 private:
  // The first read takes a small block, which holds the whole of most files
  // the door reads; once a read fills it, the rest comes in blocks of
  // kBlock, which keep a list with a line of a gigabyte quick to pass.
  static constexpr std::size_t kFirstBlock = 4096;
  static constexpr std::size_t kBlock = 1 << 16;

  int Next();  // next byte, or -1 at the end of the text
  int Peek();

  ByteSource& source_;
  // Not zero-filled: only the pages a read fills are ever touched.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t before_ = 0;  // the source's bytes in the blocks before this one
  bool ended_ = false;
};
