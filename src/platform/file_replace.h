// Plain files: opens, reads and writes whose failure comes back as an errno
// instead of ending the program, so the caller can keep or remove its own
// files before it reports the failure (through FileFailureErrno). The files
// of files.h that end the program are built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pure/text_lines.h"

// What a name may be opened as. A regular file only is opened without
// waiting (a FIFO with no writer, a device without carrier would block the
// open) and refused when it is anything else, decided on what was opened.
enum class OpenAs : std::uint8_t { kAnyFile, kRegularFile };

// A time stamp of a file, to the nanosecond.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What tells one version of a file from another, as one look at it found it.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;  // the inode's change time, which no program can set
  unsigned owner = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the file open on fd; false when the system cannot say.
bool VersionOfDescriptor(int fd, FileVersion& version);

// A file open for reading raw bytes; a failed read looks like the end and
// leaves its errno in error().
class PlainInput final : public ByteSource {
 public:
  PlainInput() = default;
  ~PlainInput() override;
  PlainInput(const PlainInput&) = delete;
  PlainInput& operator=(const PlainInput&) = delete;

  // 0, or the errno (an empty name gives ENOENT, a directory EISDIR, anything
  // but a regular file under kRegularFile EINVAL).
  int Open(const std::string& name, OpenAs kind = OpenAs::kAnyFile);
  std::size_t Read(char* buffer, std::size_t size) override;
  // Up to size bytes from offset on, without moving the read position.
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size);
  // Back to the first byte for Read; false when the file cannot seek.
  bool Rewind() { return SeekTo(0); }
  // Read goes on from offset; false when the file cannot seek.
  bool SeekTo(std::uint64_t offset);
  int error() const { return err_; }
  // The open file's permission bits (rwx for owner, group, others), or -1;
  // as Open found them.
  int PermissionBits() const;
  // The open file's size in bytes as Open found it, or -1.
  std::int64_t Size() const;
  // The open file's version as Open found it (all zero when not open).
  const FileVersion& Version() const { return version_; }
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int err_ = 0;
  int mode_ = -1;           // permission bits from Open's look at the file
  std::int64_t size_ = -1;  // its size then
  FileVersion version_;
};

// A file open for writing raw bytes; every operation gives 0 or the errno.
class PlainOutput {
 public:
  PlainOutput() = default;
  ~PlainOutput();  // closes quietly
  PlainOutput(const PlainOutput&) = delete;
  PlainOutput& operator=(const PlainOutput&) = delete;

  // Creates the file (mode 0666 less the umask): with exclusive only when no
  // file of that name exists (EEXIST otherwise), else replacing its content.
  int Create(const std::string& name, bool exclusive);
  int Write(std::string_view bytes);  // all of it; a write that makes no progress is ENOSPC
  int SetPermissions(unsigned bits);  // whatever the umask
  int Sync();                         // content on disk, so a rename cannot expose a hole
  int Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// fsync that counts a file or device that cannot sync (EINVAL, EROFS) as
// synced: that is no failure of the content. 0 or the errno.
int SyncDescriptor(int fd);
