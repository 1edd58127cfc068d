#include "pure/text_lines.h"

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
    count_ = source_.Read(buffer_, sizeof buffer_);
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
    int c = Next();
    if (c < 0) break;
    if (c == Key::kLineFeed) break;
    if (c == Key::kReturn) {
      if (Peek() == Key::kLineFeed) Next();
      break;
    }
    if (line.size() < ShortStr::kCapacity) line.push_back(static_cast<char>(c));
  }
  return ShortStr(line);
}
