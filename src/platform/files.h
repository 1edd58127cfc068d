// File operations by name, and the failure convention: a failure that the
// door does not handle itself ends the program with the DOS error number
// (2 not found, 3 path not found, 4 too many open files, 5 access denied,
// 100 read error, 101 write error, 103 file not open) after a one-line report
// on the local console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_replace.h"
#include "pure/text_lines.h"

enum class FileOp { Open, Create, Read, Write, Close, Erase, Rename };

// The DOS error number for an errno of the given operation.
int DosErrorFromErrno(int err, FileOp op);

// Reports "Runtime error N ..." on the console and ends with code N.
[[noreturn]] void FileFailure(int dosError, std::string_view fileName);
[[noreturn]] void FileFailureErrno(int err, FileOp op, std::string_view fileName);

// A file open for reading raw bytes; failed reads end the program.
class InputFile final : public ByteSource {
 public:
  // 0, or the errno when the file cannot be opened (a directory counts as such).
  int Open(const std::string& name, OpenAs kind = OpenAs::kAnyFile);
  std::size_t Read(char* buffer, std::size_t size) override;
  // Read goes on from offset; a file that cannot seek ends the program.
  void SeekTo(std::uint64_t offset);
  const FileVersion& Version() const { return file_.Version(); }
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  PlainInput file_;
  std::string name_;
};

// Opens a text file and reads it line by line (see TextLineReader).
class TextFile {
 public:
  // 0, or the errno.
  int Open(const std::string& name, OpenAs kind = OpenAs::kAnyFile) {
    return file_.Open(name, kind);
  }
  ShortStr ReadLine() { return reader_.ReadLine(); }
  bool AtEnd() { return reader_.AtEnd(); }
  void Close() { file_.Close(); }

 private:
  InputFile file_;
  TextLineReader reader_{file_};
};
