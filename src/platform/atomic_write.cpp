#include "platform/atomic_write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

AtomicWriteResult Failed(int err, FileOp op) {
  return {false, err, op};
}

// The directory part of a name, "." when it has none.
std::string DirectoryOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// A hidden name next to the target, so a glob for the target's pattern in
// the sysop's scripts does not pick the temporary up.
std::string TemporaryPattern(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return dir + "." + base + ".XXXXXX";
}

bool WriteAll(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself survive a crash; a directory that cannot be synced
// (some file systems refuse) costs only that guarantee.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicWriteResult WriteFileAtomically(const std::string& name, std::string_view bytes,
                                      unsigned mode) {
  if (name.empty()) return Failed(ENOENT, FileOp::Create);
  std::string pattern = TemporaryPattern(name);
  std::vector<char> tempName(pattern.begin(), pattern.end());
  tempName.push_back('\0');

  // mkostemp creates the file for this process alone (mode 0600), so the
  // bytes are never readable by others, even before the final mode is set.
  int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return Failed(errno, FileOp::Create);

  auto abandon = [&](int err, FileOp op) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempName.data());
    return Failed(err, op);
  };

  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errno, FileOp::Create);
  int err = 0;
  if (!WriteAll(fd, bytes, err)) return abandon(err, FileOp::Write);
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return abandon(errno, FileOp::Write);
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0 && errno != EINTR) return abandon(errno, FileOp::Close);
  if (::rename(tempName.data(), name.c_str()) != 0) return abandon(errno, FileOp::Rename);
  SyncDirectory(DirectoryOf(name));
  return {};
}
