#include "app/oneliner_list.h"

#include <memory>

#include "app/list_lines.h"
#include "app/menu.h"
#include "app/oneliner_value.h"
#include "app/settings.h"
#include "app/spinner.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/program_end.h"

namespace {

constexpr int kTempNames = 1000;              // temporary names 0 to 999
constexpr std::size_t kCopyBlock = 64000;     // copy-back buffer
constexpr std::size_t kWriteChunk = 1 << 16;  // output gathered before each write
constexpr std::size_t kHeaderLines = 2;

int RenameOverPlatform(const std::string& from, const std::string& to) {
  int err = 0;
  return RenameFile(from, to, &err) ? 0 : err;
}

// Creates the temporary file under a name not in use; only a name that
// exists makes it draw again. Ends the program by the failure convention
// when no free name turns up or the directory refuses.
std::string CreateTempFile(PlainOutput& temp) {
  std::string name;
  int err = 0;
  for (int draw = 0; draw < kTempNames; ++draw) {
    name = std::to_string(ListReplaceStepsInUse().drawNumber(kTempNames));
    err = temp.Create(name, true);
    if (err == 0) return name;
    if (!NameInUse(err)) break;
  }
  FileFailureErrno(err, FileOp::Create, name);
}

// Writes the list's lines, each ended by CR LF, to the temporary file and
// puts it on disk; 0, or the errno with the failing operation in op.
int WriteNormalized(PlainInput& list, PlainOutput& temp, FileOp& op) {
  BufferedLineReader reader(list);
  std::string line;
  std::string out;
  out.reserve(kWriteChunk + 256);
  op = FileOp::Write;
  for (;;) {
    ReadBufferedLine(reader, line);
    if (reader.atEnd) break;
    out += line;
    out += "\r\n";
    if (out.size() >= kWriteChunk) {
      if (int err = temp.Write(out)) return err;
      out.clear();
    }
  }
  if (list.error() != 0) {
    op = FileOp::Read;
    return list.error();
  }
  if (int err = temp.Write(out)) return err;
  if (int err = temp.Sync()) return err;
  op = FileOp::Close;
  return temp.Close();
}

// Puts the complete temporary file in place of the list.
void ReplaceList(const std::string& tempName, const std::string& listName) {
  const ListReplaceSteps& steps = ListReplaceStepsInUse();
  if (steps.renameOver(tempName, listName) == 0) return;
  // No rename across file systems: the list is rewritten from the copy,
  // which stays until that has worked.
  EraseFileQuiet(listName);
  CopyOutcome copied = steps.copyBack(tempName, listName);
  if (copied.err == 0) {
    EraseFileQuiet(tempName);
    return;
  }
  ConSysopLine("The normalised one-liner list is kept in " + tempName);
  FileFailureErrno(copied.err, copied.op, listName);
}

}  // namespace

ListReplaceSteps DefaultListReplaceSteps() {
  return {RandomBelow, RenameOverPlatform, CopyFileBlocksChecked};
}

ListReplaceSteps& ListReplaceStepsInUse() {
  static ListReplaceSteps steps = DefaultListReplaceSteps();
  return steps;
}

void NormalizeLineEnds(std::string_view fileName) {
  SeedRandomFromClock();
  std::string listName(fileName);
  PlainInput list;
  if (list.Open(listName) != 0) return;
  PlainOutput temp;
  std::string tempName = CreateTempFile(temp);
  FileOp op = FileOp::Write;
  int err = WriteNormalized(list, temp, op);
  list.Close();
  if (err != 0) {
    // The list is untouched; the half-written copy is of no use to anyone.
    temp.Close();
    EraseFileQuiet(tempName);
    FileFailureErrno(err, op, op == FileOp::Read ? listName : tempName);
  }
  ReplaceList(tempName, listName);
}

void ShowOneliners() {
  TextFile list;
  if (!list.Open(settings.dataFileName.str())) {
    DoorClearScreen();
    DoorPutLine("data file does not exist.");
    PressEnter();
    ExitProgram(0);
  }
  for (std::size_t i = 0; i < kHeaderLines; ++i) list.ReadLine();
  while (!list.AtEnd()) {
    list.ReadLine();
    list.ReadLine();
    DoorWrite((ShortStr("|07") + CutValue(list.ReadLine().view())).view());
    DoorWrite((ShortStr("[|15") + CutValue(list.ReadLine().view()).view() + "|07]").view());
    DoorWriteLn((ShortStr(" - |09") + CutValue(list.ReadLine().view())).view());
    list.ReadLine();
    list.ReadLine();
  }
  list.Close();
  DoorWriteLn(kSeparator);
}

CopyOutcome CopyFileBlocksChecked(const std::string& sourceName, const std::string& targetName) {
  std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
  PlainInput source;
  if (int err = source.Open(sourceName)) return {1, err, FileOp::Open};
  PlainOutput target;
  if (int err = target.Create(targetName, false)) return {2, err, FileOp::Create};
  for (;;) {
    std::size_t got = source.Read(buffer.get(), kCopyBlock);
    if (got == 0) break;
    if (int err = target.Write(std::string_view(buffer.get(), got))) return {0, err, FileOp::Write};
  }
  if (source.error() != 0) return {0, source.error(), FileOp::Read};
  if (int err = target.Sync()) return {0, err, FileOp::Write};
  if (int err = target.Close()) return {0, err, FileOp::Close};
  return {0, 0, FileOp::Close};
}

std::uint8_t CopyFileBlocks(std::string_view sourceName, std::string_view targetName) {
  CopyOutcome copied = CopyFileBlocksChecked(std::string(sourceName), std::string(targetName));
  // A read or write that fails outright ends the program; a full disk counts
  // as such, so 0 always means a complete copy.
  if (copied.result == 0 && copied.err != 0)
    FileFailureErrno(copied.err, copied.op, copied.op == FileOp::Read ? sourceName : targetName);
  return copied.result;
}

bool EraseFileQuiet(std::string_view fileName) {
  return EraseFile(std::string(fileName));
}
