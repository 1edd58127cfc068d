#include "app/oneliner_list.h"

#include <cerrno>
#include <memory>

#include "app/list_lines.h"
#include "app/oneliner_value.h"
#include "app/settings.h"
#include "app/spinner.h"
#include "doorkit/terminal/output.h"
#include "platform/atomic_write.h"
#include "platform/console.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/program_end.h"

namespace {

constexpr int kTempNames = 1000;              // temporary names 0 to 999
constexpr std::size_t kCopyBlock = 64000;     // copy-back buffer
constexpr std::size_t kWriteChunk = 1 << 16;  // output gathered before each write
constexpr std::size_t kHeaderLines = 2;
// The list's mode when its own cannot be read.
constexpr unsigned kDefaultListMode = 0644;

int RenameOverPlatform(const std::string& from, const std::string& to) {
  int err = 0;
  return RenameFile(from, to, &err) ? 0 : err;
}

int CreateBesidePlatform(AtomicFile& file, const std::string& target, unsigned mode) {
  return file.Create(target, mode).err;
}

// The list's directory takes no new file from this user, while the list
// itself may still be writable: the only case for the fallback.
bool DirectoryRefuses(int err) {
  return err == EACCES || err == EPERM;
}

FileResult Failed(int err, FileOp op, const std::string& name) {
  return {false, err, op, name};
}

// The list's replacement where no temporary can be made beside it: a
// temporary under a free name from 0 to 999 in the current directory,
// renamed over the list, or where that is impossible (another file system,
// a directory that refuses) the list erased and copied back from it. A copy
// back that fails keeps the complete temporary, and the console names it.
class ListFallbackFile final : public ReplacementFile {
 public:
  ListFallbackFile(std::string listName, unsigned mode) : list_(std::move(listName)), mode_(mode) {}
  ~ListFallbackFile() override {
    temp_.Close();
    if (!kept_ && !name_.empty()) EraseFileQuiet(name_);
  }

  // Creates the temporary under a name not in use; only a name that exists
  // makes it draw again.
  FileResult Create() {
    // Only this path draws numbers, so only it seeds the generator.
    SeedRandomFromClock();
    int err = 0;
    std::string name;
    for (int draw = 0; draw < kTempNames; ++draw) {
      name = std::to_string(ListReplaceStepsInUse().drawNumber(kTempNames));
      err = temp_.Create(name, true);
      if (err == 0) {
        name_ = name;
        temp_.SetPermissions(mode_);  // a mode the file system refuses costs only the mode
        return {};
      }
      if (!NameInUse(err)) break;
    }
    return Failed(err, FileOp::Create, name);
  }

  FileResult Write(std::string_view bytes) override {
    if (int err = temp_.Write(bytes)) return Failed(err, FileOp::Write, name_);
    return {};
  }

  FileResult Commit() override {
    if (int err = temp_.Sync()) return Failed(err, FileOp::Write, name_);
    if (int err = temp_.Close()) return Failed(err, FileOp::Close, name_);
    const ListReplaceSteps& steps = ListReplaceStepsInUse();
    if (steps.renameOver(name_, list_) == 0) {
      name_.clear();
      return {};
    }
    // The list is rewritten from the copy, which stays until that has worked.
    EraseFileQuiet(list_);
    CopyOutcome copied = steps.copyBack(name_, list_);
    if (copied.err != 0) {
      ConSysopLine("The normalised one-liner list is kept in " + name_);
      kept_ = true;
      return Failed(copied.err, copied.op, list_);
    }
    // A list erased and made anew took the umask's bits; a list kept (its
    // directory refused the erase) has its own still.
    SetPermissions(list_, mode_);
    return {};  // the destructor erases the copy
  }

 private:
  std::string list_;
  unsigned mode_;
  PlainOutput temp_;
  std::string name_;   // the temporary's, empty when there is none
  bool kept_ = false;  // the temporary holds the only complete list
};

// The replacement for the list: an atomic file beside it, or the fallback
// when its directory refuses one. nullptr with the failure in `result`.
std::unique_ptr<ReplacementFile> OpenReplacement(const std::string& listName, unsigned mode,
                                                 FileResult& result) {
  auto atomic = std::make_unique<AtomicFile>();
  int err = ListReplaceStepsInUse().createBeside(*atomic, listName, mode);
  if (err == 0) return atomic;
  if (!DirectoryRefuses(err)) {
    result = Failed(err, FileOp::Create, listName);
    return nullptr;
  }
  auto fallback = std::make_unique<ListFallbackFile>(listName, mode);
  result = fallback->Create();
  if (!result.ok) return nullptr;
  return fallback;
}

// Writes the list's lines, each ended by CR LF, into the replacement.
FileResult WriteNormalized(PlainInput& list, const std::string& listName, ReplacementFile& out) {
  BufferedLineReader reader(list);
  std::string line;
  std::string chunk;
  chunk.reserve(kWriteChunk + 256);
  for (;;) {
    ReadBufferedLine(reader, line);
    if (reader.atEnd) break;
    chunk += line;
    chunk += "\r\n";
    if (chunk.size() >= kWriteChunk) {
      if (FileResult r = out.Write(chunk); !r.ok) return r;
      chunk.clear();
    }
  }
  if (list.error() != 0) return Failed(list.error(), FileOp::Read, listName);
  return out.Write(chunk);
}

// Rewrites the open list; the replacement is gone (or kept and named) when
// this returns.
FileResult RewriteList(PlainInput& list, const std::string& listName) {
  int bits = list.PermissionBits();
  unsigned mode = bits >= 0 ? static_cast<unsigned>(bits) : kDefaultListMode;
  FileResult result;
  std::unique_ptr<ReplacementFile> out = OpenReplacement(listName, mode, result);
  if (!out) return result;
  result = WriteNormalized(list, listName, *out);
  list.Close();
  if (!result.ok) return result;  // the list is untouched; the half-written copy goes
  return out->Commit();
}

}  // namespace

ListReplaceSteps DefaultListReplaceSteps() {
  return {RandomBelow, RenameOverPlatform, CopyFileBlocksChecked, CreateBesidePlatform};
}

ListReplaceSteps& ListReplaceStepsInUse() {
  static ListReplaceSteps steps = DefaultListReplaceSteps();
  return steps;
}

void NormalizeLineEnds(std::string_view fileName) {
  std::string listName(fileName);
  PlainInput list;
  if (list.Open(listName) != 0) return;
  FileResult result = RewriteList(list, listName);
  if (!result.ok) FileFailureErrno(result.err, result.op, result.name);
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
