// Directories by handle and by listing, for the sysop's programs: the ones
// directly under a path, and a directory held open to work from inside it
// (a door's socket is connected to by its relative name, so a long node path
// never meets the limit of a socket's path).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Makes path the working directory: 0, or the errno.
int ChangeDirectory(const std::string& path);

// The directories directly under base, sorted, as paths (base/name; name
// alone under "."): 0, or the errno when base cannot be listed.
int ListSubdirectories(const std::string& base, std::vector<std::string>& found);

// Whether this process may look into (search) the directory at path.
bool MaySearchDirectory(const std::string& path);

// A directory held open with O_PATH, which asks nothing of its permissions:
// what the process may not do inside it is found when it does it.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  // 0, or the errno.
  int Open(const std::string& path);
  // Makes it the working directory: 0, or the errno.
  int Enter() const;
  // Its owner as Open found it; nullopt when it could not be looked at.
  std::optional<uid_t> Owner() const { return owner_; }
  void Close();

 private:
  int fd_ = -1;
  std::optional<uid_t> owner_;
};
