// Writing a whole file so that it appears complete or not at all: the bytes go
// to a temporary file in the same directory, reach the disk, and only then a
// rename puts it in place of the target. A full disk or a crash leaves the
// target as it was (or absent), never half-written, and a failed write takes
// its temporary file away again.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

// What went wrong, for FileFailureErrno: the operation and its errno.
struct AtomicWriteResult {
  bool ok = true;
  int err = 0;
  FileOp op = FileOp::Write;
};

// Replaces (or creates) `name` with exactly `bytes`, with permission bits
// `mode` whatever the umask. A symbolic link at `name` is replaced, not
// followed.
AtomicWriteResult WriteFileAtomically(const std::string& name, std::string_view bytes,
                                      unsigned mode);
