/*
 * Directory calls that report failure as errno or false, and a handle that can enter its directory
 * again without the path.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int ChangeDirectory(const std::string& path) {
  return chdir(path.c_str()) == 0 ? 0 : errno;
}

int ListSubdirectories(const std::string& base, std::vector<std::string>& found) {
  found.clear();
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return errno;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Base "." lists entry "a" as "a", base "sub" as "sub/a"; stat follows links, so a link to a
    // directory counts.
    std::string path = base == "." ? name : base + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return 0;
}

bool MaySearchDirectory(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

DirectoryHandle::~DirectoryHandle() {
  Close();
}

int DirectoryHandle::Open(const std::string& path) {
  Close();
  // O_PATH needs no read permission on the directory, yet serves fstat and fchdir.
  fd_ = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  struct stat st {};
  if (fstat(fd_, &st) == 0) owner_ = st.st_uid;
  return 0;
}

int DirectoryHandle::Enter() const {
  return fchdir(fd_) == 0 ? 0 : errno;
}

void DirectoryHandle::Close() {
  if (fd_ >= 0) close(fd_);
  // Lets Close run again, as from the destructor, without closing the number twice.
  fd_ = -1;
  owner_.reset();
}
