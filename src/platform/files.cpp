/*
 * Adds the program-ending failure convention on top of PlainInput. An errno is mapped to a DOS
 * error number, which FileFailure both reports on the console and uses as the exit code. Only a
 * failed Open is handed back to the caller; a failed read or seek in InputFile does not return.
 */
#include "platform/files.h"

#include <cerrno>

#include "platform/console.h"
#include "platform/door_end.h"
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
  // An errno not listed above is judged by the operation: EIO gives 100 for a read, 101 for a
  // write and 5 for an open.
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
  SetDoorEnd(DoorEnd::kFileError);
  ConSysopLine(line);
  ExitProgram(dosError);
}

void FileFailureErrno(int err, FileOp op, std::string_view fileName) {
  FileFailure(DosErrorFromErrno(err, op), fileName);
}

int InputFile::Open(const std::string& name, OpenAs kind) {
  const int err = file_.Open(name, kind);
  if (err == 0) name_ = name;
  return err;
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  std::size_t n = file_.Read(buffer, size);
  // A count of 0 is also the normal end of the file; only a stored errno makes it a failure.
  if (n == 0 && file_.error() != 0) FileFailureErrno(file_.error(), FileOp::Read, name_);
  return n;
}

void InputFile::SeekTo(std::uint64_t offset) {
  // A pipe fails with ESPIPE, which is not in the table, so the program ends with 100.
  if (!file_.SeekTo(offset)) FileFailureErrno(errno != 0 ? errno : EBADF, FileOp::Read, name_);
}
