// Whether a long list need be checked for its line ends at all. The door
// keeps beside the list a record of the list as it last found it normal
// (pure/list_record.h): when the list's device, inode, size, modification
// and change times and the hash of its first and last 64 KB all match, the
// check is skipped, and the list is not read beyond what the wall shows.
//
// The record is a cache, never the truth. One that is missing, cut short,
// garbled, a link, or not the door's own (nor root's, nor the list owner's)
// means "check the list" (platform/cache_file.h); writing one fails quietly
// (a full disk, a directory the door may not write in), and the list is then
// checked at every start.
//
// A record is written only for a list whose last change is older than the
// record's temporary, which is made before the check reads the list: a
// change after that bears a later change time, even one within a tick of
// the file system's clock, so the record cannot match it. A list changed
// within that tick gets no record this time and is checked again next time.
// A list no longer than its two ends is always checked and gets no record:
// hashing it would read all of it anyway.
#pragma once

#include <string>

#include "platform/atomic_write.h"
#include "platform/file_replace.h"

class ListCheckRecord {
 public:
  // For the list open under that name (its version as its opening found it).
  ListCheckRecord(const std::string& listName, const PlainInput& list);

  // Whether the list is long enough for a record.
  bool Applies() const;
  // True when the record matches the list as it is. Otherwise a new record
  // begins, before the check reads the list. `scratch` holds kListEndBytes.
  bool Unchanged(PlainInput& list, char* scratch);
  // The check found the list normal: puts the new record in place, if it can.
  void Save(PlainInput& list, char* scratch);

 private:
  std::string name_;
  FileVersion version_;
  unsigned mode_;
  AtomicFile next_;  // the new record's temporary, removed unless saved
  bool nextBegun_ = false;
  FileVersion nextMade_;  // that temporary as it was made
};
