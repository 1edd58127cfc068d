#include "app/wall_pages.h"

std::uint64_t WallPages::Start(const FileVersion& list) {
  if (list_ && *list_ != list) {
    start_ = 0;
    next_ = 0;
  }
  list_ = list;
  return start_;
}
