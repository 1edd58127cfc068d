#include "platform/file_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file root has just made: root's own, one name, nobody else's to lose.
bool RootsOwnFile(const struct stat& st) {
  return st.st_uid == 0 && st.st_nlink == 1;
}

}  // namespace

std::optional<FileOwner> OwnerToGiveTo(const std::string& dir) {
  // The door never changes its user: asked of the system once.
  static const bool root = geteuid() == 0;
  if (!root) return std::nullopt;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid};
}

void GiveToDirectoryOwner(int fd, const std::string& dir) {
  std::optional<FileOwner> owner = OwnerToGiveTo(dir);
  if (!owner) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !RootsOwnFile(st)) return;
  (void)fchown(fd, owner->uid, owner->gid);
}

void GiveSocketToDirectoryOwner(const char* name, dev_t dev, ino_t ino,
                                const std::optional<FileOwner>& owner) {
  if (!owner) return;
  struct stat st {};
  if (fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_dev != dev || st.st_ino != ino || !RootsOwnFile(st))
    return;
  (void)fchownat(AT_FDCWD, name, owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW);
}
