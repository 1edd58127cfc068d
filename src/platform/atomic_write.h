// Writing a file so that it appears complete or not at all: the bytes go to
// a temporary file in the target's directory, created for this process
// alone, in as many pieces as the writer likes; a commit puts them on disk,
// renames the temporary over the target and syncs the directory. A full
// disk or a crash leaves the target as it was (or absent), never
// half-written, and every failure, like an object destroyed without a commit
// (an exception on the way), takes its temporary file away again. A door
// running as root gives the file to the directory's owner (file_owner.h).
#pragma once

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

// A file that replaces a target whole once it is committed. The door has two
// kinds: the atomic file below, and the one-liner list's fallback for a
// directory it may not write in (see app/oneliner_list.h).
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  // Appends bytes. After a failure nothing more is written.
  virtual FileResult Write(std::string_view bytes) = 0;
  // Puts the content in place of the target.
  virtual FileResult Commit() = 0;
};

class AtomicFile final : public ReplacementFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() override;  // without a commit the temporary is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary for `target`, a hidden name beside it, with the
  // permission bits `mode` whatever the umask (set before any byte is written).
  FileResult Create(const std::string& target, unsigned mode);
  FileResult Write(std::string_view bytes) override;
  // A symbolic link at the target is replaced, not followed.
  FileResult Commit() override;
  // Removes the temporary; the target stays as it was.
  void Abandon();

 private:
  FileResult Fail(int err, FileOp op);

  int fd_ = -1;
  std::string target_;
  std::string temp_;  // empty when there is none
};

// Replaces (or creates) `name` with exactly `bytes`, through an AtomicFile.
FileResult WriteFileAtomically(const std::string& name, std::string_view bytes, unsigned mode);
