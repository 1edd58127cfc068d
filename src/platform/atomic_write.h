// Writing a file so that it appears complete or not at all: the bytes go to
// a temporary file in the target's directory, created for this process
// alone, in as many pieces as the writer likes; a commit puts them on disk,
// renames the temporary over the target and syncs the directory. A full
// disk or a crash leaves the target as it was (or absent), never
// half-written, and every failure, like an object destroyed without a commit
// (an exception on the way), takes its temporary file away again. A door
// running as root gives the file to the directory's owner (file_owner.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

// What went wrong, for FileFailureErrno: the operation, its errno and the
// file a report should name.
struct FileResult {
  bool ok = true;
  int err = 0;
  FileOp op = FileOp::Write;
  std::string name;
};

// Whether a committed file must survive a crash. A cache (a file the door
// can do without, as it can do without a stale one) is spared the syncs,
// which cost the disk's time; it is still replaced whole or not at all.
enum class Durability : std::uint8_t { kSynced, kCache };

// A file that replaces its target whole once it is committed.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // without a commit the temporary is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary for `target`, a hidden name beside it, with the
  // permission bits `mode` whatever the umask (set before any byte is written).
  FileResult Create(const std::string& target, unsigned mode,
                    Durability durability = Durability::kSynced);
  // Appends bytes. After a failure nothing more is written.
  FileResult Write(std::string_view bytes);
  // Puts the content in place of the target. A symbolic link at the target
  // is replaced, not followed.
  FileResult Commit();
  // Removes the temporary; the target stays as it was.
  void Abandon();
  // The temporary as it is now (false when there is none). Until the first
  // write its modification time is when it was made, by its file system's
  // clock: any change on that file system after it bears no earlier time.
  bool TemporaryVersion(FileVersion& version) const;

 private:
  FileResult Fail(int err, FileOp op);

  int fd_ = -1;
  Durability durability_ = Durability::kSynced;
  std::string target_;
  std::string temp_;  // empty when there is none
};

// Replaces (or creates) `name` with exactly `bytes`, through an AtomicFile.
FileResult WriteFileAtomically(const std::string& name, std::string_view bytes, unsigned mode);
