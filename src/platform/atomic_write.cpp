#include "platform/atomic_write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_owner.h"
#include "platform/write_all.h"

namespace {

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

// Makes the rename itself survive a crash; a directory that cannot be synced
// (some file systems refuse) costs only that guarantee.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFile::~AtomicFile() {
  Abandon();
}

void AtomicFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

FileResult AtomicFile::Fail(int err, FileOp op) {
  Abandon();
  return {false, err, op, target_};
}

FileResult AtomicFile::Create(const std::string& target, unsigned mode, Durability durability) {
  Abandon();
  target_ = target;
  durability_ = durability;
  if (target.empty()) return Fail(ENOENT, FileOp::Create);
  std::string pattern = TemporaryPattern(target);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file for this process alone (mode 0600), so the
  // bytes are never readable by others, even before the final mode is set.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errno, FileOp::Create);
  fd_ = fd;
  temp_ = name.data();
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return Fail(errno, FileOp::Create);
  // Under root the target stays the directory owner's, as a call of the
  // BBS's own user would have left it.
  GiveToDirectoryOwner(fd_, DirectoryOf(target));
  return {true, 0, FileOp::Create, target_};
}

FileResult AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return {false, EBADF, FileOp::Write, target_};
  if (int err = WriteAll(fd_, bytes)) return Fail(err, FileOp::Write);
  return {true, 0, FileOp::Write, target_};
}

FileResult AtomicFile::Commit() {
  if (fd_ < 0) return {false, EBADF, FileOp::Write, target_};
  const bool synced = durability_ == Durability::kSynced;
  if (int err = synced ? SyncDescriptor(fd_) : 0) return Fail(err, FileOp::Write);
  int closing = fd_;
  fd_ = -1;
  if (::close(closing) != 0 && errno != EINTR) return Fail(errno, FileOp::Close);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(errno, FileOp::Rename);
  temp_.clear();
  if (synced) SyncDirectory(DirectoryOf(target_));
  return {true, 0, FileOp::Rename, target_};
}

bool AtomicFile::TemporaryVersion(FileVersion& version) const {
  return fd_ >= 0 && VersionOfDescriptor(fd_, version);
}

FileResult WriteFileAtomically(const std::string& name, std::string_view bytes, unsigned mode) {
  AtomicFile file;
  FileResult r = file.Create(name, mode);
  if (r.ok) r = file.Write(bytes);
  if (r.ok) r = file.Commit();
  return r;
}
