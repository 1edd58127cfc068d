// The wall's pages: the list's newest one-liners first, then older pages,
// each as many one-liners as fit on the wall's rows.
//
// A page is known by the offset in the list file where its first one-liner
// starts (0 for the newest page, which is read from the list's head). Only
// the page shown and where the next older one starts are kept, so showing a
// page costs the reading of that page, whatever the list's size.
//
// Older goes to the next older page, and from the last page back to the
// newest; Newest goes there at once. A list that is no longer the file the
// last page was drawn from (replaced by a download, or changed) starts over
// at the newest page: an offset into the old file means nothing in the new.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_replace.h"

class WallPages {
 public:
  // Where the page to draw starts, for the list as it stands now.
  std::uint64_t Start(const FileVersion& list);
  // What drawing that page found: where the next older page starts, 0 when
  // no one-liner follows it.
  void Drawn(std::uint64_t nextStart) { next_ = nextStart; }
  // The list holds more than one page.
  bool Several() const { return start_ != 0 || next_ != 0; }
  void Older() { start_ = next_; }
  void Newest() { start_ = 0; }

 private:
  std::uint64_t start_ = 0;
  std::uint64_t next_ = 0;
  std::optional<FileVersion> list_;  // the list the last page was drawn from
};
