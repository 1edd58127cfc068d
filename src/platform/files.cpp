#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/program_end.h"

int DosErrorFromErrno(int err, FileOp op) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return 5;
    case EBADF:
      return 103;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return 101;
    default:
      break;
  }
  switch (op) {
    case FileOp::Read:
      return 100;
    case FileOp::Write:
    case FileOp::Close:
      return 101;
    default:
      return 5;
  }
}

namespace {
const char* Meaning(int dosError) {
  switch (dosError) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 100:
      return "disk read error";
    case 101:
      return "disk write error";
    case 103:
      return "file not open";
    default:
      return "file error";
  }
}
}  // namespace

void FileFailure(int dosError, std::string_view fileName) {
  std::string line = "Runtime error " + std::to_string(dosError) + " (" + Meaning(dosError) + ")";
  if (!fileName.empty()) {
    line += ": ";
    line += fileName;
  }
  ConSysopLine(line);
  ExitProgram(dosError);
}

void FileFailureErrno(int err, FileOp op, std::string_view fileName) {
  FileFailure(DosErrorFromErrno(err, op), fileName);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& name, int* err) {
  Close();
  if (name.empty()) {
    if (err) *err = ENOENT;
    return false;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (err) *err = EISDIR;
    return false;
  }
  fd_ = fd;
  name_ = name;
  return true;
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  if (fd_ < 0) FileFailure(103, name_);
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    FileFailureErrno(errno, FileOp::Read, name_);
  }
}

void InputFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Create(const std::string& name, bool exclusive, unsigned mode, int* err) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (name.empty()) {
    if (err) *err = ENOENT;
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(name.c_str(), flags, mode);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  fd_ = fd;
  name_ = name;
  return true;
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) FileFailure(103, name_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      FileFailureErrno(errno, FileOp::Write, name_);
    }
    if (n == 0) FileFailure(101, name_);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutputFile::Sync() {
  if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    FileFailureErrno(errno, FileOp::Write, name_);
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) FileFailureErrno(errno, FileOp::Close, name_);
}

bool EraseFile(const std::string& name) { return !name.empty() && ::unlink(name.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to, int* err) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (err) *err = errno;
  return false;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::lstat(name.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
