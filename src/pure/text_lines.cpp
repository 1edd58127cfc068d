#include "pure/text_lines.h"

#include <algorithm>
#include <cstring>

#include "pure/keys.h"

std::size_t StringByteSource::Read(char* buffer, std::size_t size) {
  std::size_t n = bytes_.size() - pos_;
  if (n > size) n = size;
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

int TextLineReader::Peek() {
  if (ended_) return -1;
  if (pos_ >= count_) {
    if (count_ == capacity_ && capacity_ < kBlock) {
      buffer_.reset(new char[kBlock]);  // all of the old block has been taken
      capacity_ = kBlock;
    }
    before_ += count_;
    count_ = source_.Read(buffer_.get(), capacity_);
    pos_ = 0;
    if (count_ == 0) {
      ended_ = true;
      return -1;
    }
  }
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == Key::kCtrlZ) {
    ended_ = true;  // Ctrl-Z ends the text for good
    return -1;
  }
  return c;
}

int TextLineReader::Next() {
  int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

bool TextLineReader::AtEnd() {
  return Peek() < 0;
}

ShortStr TextLineReader::ReadLine() {
  std::string line;
  for (;;) {
    if (Peek() < 0) break;
    // The run of the buffer up to the next line end or Ctrl-Z, taken whole;
    // past 255 bytes it is only skipped.
    const char* from = buffer_.get() + pos_;
    const char* end = buffer_.get() + count_;
    const char* stop = from;
    while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\x1a') ++stop;
    std::size_t room = ShortStr::kCapacity - line.size();
    line.append(from, std::min<std::size_t>(room, static_cast<std::size_t>(stop - from)));
    pos_ += static_cast<std::size_t>(stop - from);
    if (stop == end) continue;
    int c = Next();
    if (c < 0) break;  // Ctrl-Z
    if (c == Key::kReturn && Peek() == Key::kLineFeed) Next();
    break;
  }
  return ShortStr(line);
}
