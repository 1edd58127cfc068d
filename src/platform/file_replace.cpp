/*
 * Turns open, read, write, fsync and close into calls whose failure comes back as an errno. Open
 * looks at the opened descriptor once, and size, permission bits and version are later answered
 * from that look, not from the file as it is now. Reads can return only a count, so they leave
 * their errno in err_, where it stays until the next Open. A writer who must know that the content
 * arrived calls Sync and Close itself, since the destructor discards the result of its close.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/write_all.h"

namespace {

FileTime TimeOf(const timespec& t) {
  return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

FileVersion VersionOf(const struct stat& st) {
  // Matched to FileVersion's fields by position, so the order here must follow the struct's.
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          TimeOf(st.st_mtim),
          TimeOf(st.st_ctim),
          static_cast<unsigned>(st.st_uid)};
}

}  // namespace

bool VersionOfDescriptor(int fd, FileVersion& version) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  version = VersionOf(st);
  return true;
}

PlainInput::~PlainInput() {
  Close();
}

int PlainInput::Open(const std::string& name, OpenAs kind) {
  Close();
  err_ = 0;
  if (name.empty()) return ENOENT;
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (kind == OpenAs::kRegularFile) flags |= O_NONBLOCK;
  int fd = ::open(name.c_str(), flags);
  if (fd < 0) return errno;
  struct stat st {};
  bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  // After a failed fstat the kind is unknown: kRegularFile refuses with EINVAL, kAnyFile still
  // opens, with size and mode at -1.
  if (kind == OpenAs::kRegularFile && !(known && S_ISREG(st.st_mode))) {
    ::close(fd);
    return EINVAL;
  }
  // One look at the file serves the permission bits and the size later.
  mode_ = known ? static_cast<int>(st.st_mode & 0777) : -1;
  size_ = known ? static_cast<std::int64_t>(st.st_size) : -1;
  version_ = known ? VersionOf(st) : FileVersion{};
  fd_ = fd;
  return 0;
}

std::size_t PlainInput::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  if (fd_ < 0) {
    if (err_ == 0) err_ = EBADF;
    return 0;
  }
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal came before any byte was read; giving 0 here would look like the end.
    if (errno == EINTR) continue;
    err_ = errno;
    return 0;
  }
}

bool PlainInput::SeekTo(std::uint64_t offset) {
  return fd_ >= 0 &&
         ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::int64_t PlainInput::Size() const {
  return fd_ < 0 ? -1 : size_;
}

std::size_t PlainInput::Read(char* buffer, std::size_t size) {
  if (fd_ < 0) {
    if (err_ == 0) err_ = EBADF;
    return 0;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    err_ = errno;
    return 0;
  }
}

int PlainInput::PermissionBits() const {
  return fd_ < 0 ? -1 : mode_;
}

void PlainInput::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The getters of mode_ and size_ test fd_, but Version() does not, so the version must be
  // cleared here.
  version_ = FileVersion{};
}

PlainOutput::~PlainOutput() {
  if (fd_ >= 0) ::close(fd_);
}

int PlainOutput::Create(const std::string& name, bool exclusive) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (name.empty()) return ENOENT;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

int PlainOutput::Write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  return WriteAll(fd_, bytes);
}

int PlainOutput::SetPermissions(unsigned bits) {
  if (fd_ < 0) return EBADF;
  return ::fchmod(fd_, static_cast<mode_t>(bits)) == 0 ? 0 : errno;
}

int PlainOutput::Sync() {
  if (fd_ < 0) return EBADF;
  return SyncDescriptor(fd_);
}

int PlainOutput::Close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  // Cleared first, so that the destructor cannot close a number that may by then belong to another
  // file.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int SyncDescriptor(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}
