// Whole files, for the command line and the ready file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// The directory a file name is in: "." for a bare name, "/" for one in /.
std::string DirectoryOf(const std::string& path);

// Fills a temporary; returns "" or why it could not.
using FillTemporary = std::function<std::string(int fd, const std::string& temp)>;

// Writes `path` by a temporary, so a reader sees the old file or the new,
// never a part: a new file beside it (made exclusively, so a name someone
// put there first is never used; of `mode` whatever the umask) is filled
// by `fill` (through its descriptor, or its name), put on disk and renamed
// to `path` (a link of that name is replaced, never followed), and the
// directory's change is put on disk too. The temporary is removed when a
// step fails.
bool ReplaceFile(const std::string& path, mode_t mode, const FillTemporary& fill,
                 std::string& error);
// The same, the file's bytes given.
bool ReplaceFile(const std::string& path, mode_t mode, const std::string& content,
                 std::string& error);
