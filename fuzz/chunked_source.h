// A byte source for the fuzz targets that hands its bytes out in pieces of
// fuzzed sizes, the way a file read or a pipe may deliver them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "pure/text_lines.h"

namespace fuzz {

class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::string_view sizes) : bytes_(bytes), sizes_(sizes) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t want = size;
    if (!sizes_.empty()) {
      want = 1 + static_cast<std::uint8_t>(sizes_[turn_++ % sizes_.size()]) * 16;
      want = std::min(want, size);
    }
    std::size_t n = std::min(want, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::string_view sizes_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

// Input layout of the line-reader targets: one byte n, n bytes of read
// sizes, then the text.
inline void SplitSizes(const std::uint8_t* data, std::size_t size, std::string_view& sizes,
                       std::string_view& text) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t n =
      all.empty() ? 0
                  : std::min<std::size_t>(static_cast<std::uint8_t>(all[0]) % 8, all.size() - 1);
  sizes = all.empty() ? all : all.substr(1, n);
  text = all.empty() ? all : all.substr(1 + n);
}

}  // namespace fuzz
