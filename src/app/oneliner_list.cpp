#include "app/oneliner_list.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "app/list_check_record.h"
#include "app/oneliner_value.h"
#include "app/settings.h"
#include "app/spinner.h"
#include "app/wall_pages.h"
#include "platform/atomic_write.h"
#include "platform/error_text.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "pure/line_ends.h"
#include "pure/pipe_codes.h"
#include "pure/text_lines.h"
#include "quipwal/door.h"
#include "quipwal/keys.h"
#include "quipwal/output.h"
#include "quipwal/screen_redraw.h"

namespace {

constexpr std::size_t kBlock = 1 << 16;    // bytes read (and written) at a time
constexpr std::size_t kFirstBlock = 4096;  // the first read of the list
// A normal list no longer than this is kept from its check for the first
// wall, which then needs no second read of the file.
constexpr std::size_t kKeptBytes = 1 << 16;
constexpr std::size_t kHeaderLines = 2;
// The door shows one wall, whose state lasts from one pass of the menu to
// the next (and through a redraw after the chat): the page to show, what the
// last one drawn found, and the character set the list declared then.
struct Wall {
  WallPages pages;
  ListEncoding encoding = ListEncoding::kCp437;
};
Wall g_wall;
// The list's mode when its own cannot be read.
constexpr unsigned kDefaultListMode = 0644;
// The wall's reader takes small reads; the call is looked after once per
// this many bytes of them.
constexpr std::size_t kWatchEvery = 1 << 16;

const char* OperationName(FileOp op) {
  switch (op) {
    case FileOp::Open:
      return "open";
    case FileOp::Create:
      return "create a temporary file";
    case FileOp::Read:
      return "read";
    case FileOp::Write:
      return "write";
    case FileOp::Close:
      return "close";
    case FileOp::Erase:
      return "erase";
    case FileOp::Rename:
      return "rename";
  }
  return "file operation";
}

// The one line that tells the sysop why the list stays as it is.
void ReportNotRewritten(const std::string& listName, FileOp op, int err) {
  DoorSysopLine("The one-liner list " + listName + " was not rewritten with CR LF line ends (" +
                OperationName(op) + ": " + ErrorText(err) +
                "); the wall is shown from it as it stands.");
}

// The list's bytes from the start, a block at a time: a small first block,
// which holds the whole of a usual list, then blocks of kBlock. The call is
// looked after between full blocks, so a long read ends as promptly as a key
// wait when the caller hangs up. false at the end (or a failed read: see
// error()).
class ListBlocks {
 public:
  explicit ListBlocks(PlainInput& list)
      : list_(list), block_(new char[kFirstBlock]), capacity_(kFirstBlock) {}

  bool Next(std::string_view& bytes) {
    if (lastFull_) {
      DoorCheckCall();
      if (capacity_ < kBlock) Grow();
    }
    std::size_t got = list_.Read(block_.get(), capacity_);
    lastFull_ = got == capacity_;
    bytes = std::string_view(block_.get(), got);
    return got > 0;
  }
  // The block at its full size (kBlock bytes), for reads of the caller's own.
  char* LargeBuffer() {
    if (capacity_ < kBlock) Grow();
    return block_.get();
  }

 private:
  void Grow() {
    block_.reset(new char[kBlock]);
    capacity_ = kBlock;
  }

  PlainInput& list_;
  // Not zero-filled, so a short list touches only the pages it fills.
  std::unique_ptr<char[]> block_;
  std::size_t capacity_;
  bool lastFull_ = false;
};

// Reads until the list shows it needs the rewrite; true when it is normal.
// The bytes read are kept in `seen` while they come to at most kKeptBytes
// (else it ends up empty).
bool AlreadyNormal(ListBlocks& blocks, std::optional<std::string>& seen) {
  LineEndCheck check;
  std::string_view bytes;
  seen.emplace();
  while (blocks.Next(bytes)) {
    if (seen && seen->size() + bytes.size() <= kKeptBytes) {
      seen->append(bytes);
    } else {
      seen.reset();
    }
    if (!check.Feed(bytes)) return false;
  }
  return check.Finish();
}

// The offset just after the list's last LF, read backwards from its end a
// block at a time (one block for any list that ends in a line end).
bool FindLastLineStart(PlainInput& list, char* block, std::uint64_t& start) {
  std::int64_t size = list.Size();
  if (size < 0) return false;
  std::uint64_t end = static_cast<std::uint64_t>(size);
  while (end > 0) {
    DoorCheckCall();
    std::uint64_t from = end > kBlock ? end - kBlock : 0;
    std::size_t want = static_cast<std::size_t>(end - from);
    if (list.ReadAt(from, block, want) != want) return false;
    std::size_t lf = std::string_view(block, want).rfind('\n');
    if (lf != std::string_view::npos) {
      start = from + lf + 1;
      return true;
    }
    end = from;
  }
  start = 0;
  return true;
}

// Writes the rewritten list into the atomic file and puts it in place; a
// read that fails on the way leaves the list as it is.
FileResult Rewrite(PlainInput& list, ListBlocks& blocks, std::uint64_t lastLineStart,
                   AtomicFile& out) {
  LineEndRewriter rewriter(lastLineStart);
  std::string chunk;
  chunk.reserve(2 * kBlock + 2);
  std::string_view bytes;
  while (blocks.Next(bytes)) {
    rewriter.Feed(bytes, chunk);
    if (chunk.size() >= kBlock) {
      if (FileResult r = out.Write(chunk); !r.ok) return r;
      chunk.clear();
    }
  }
  if (list.error() != 0) return {false, list.error(), FileOp::Read, {}};
  rewriter.Finish(chunk);
  if (FileResult r = out.Write(chunk); !r.ok) return r;
  return out.Commit();
}

// A source for the wall's reader that looks after the call as it reads:
// once per kWatchEvery bytes, so a usual list is read with no look at all
// (the key wait right after the wall has one anyway).
class WatchedSource final : public ByteSource {
 public:
  explicit WatchedSource(ByteSource& from) : from_(from) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    if (sinceWatch_ >= kWatchEvery) {
      DoorCheckCall();
      sinceWatch_ = 0;
    }
    std::size_t got = from_.Read(buffer, size);
    sinceWatch_ += got;
    return got;
  }

 private:
  ByteSource& from_;
  std::size_t sinceWatch_ = 0;
};

}  // namespace

std::optional<CheckedList> NormalizeLineEnds(std::string_view fileName) {
  std::string listName(fileName);
  PlainInput list;
  if (list.Open(listName, OpenAs::kRegularFile) != 0) return std::nullopt;
  ListBlocks blocks(list);
  // A long list unchanged since the door last found it normal is not read.
  ListCheckRecord record(listName, list);
  if (record.Applies() && record.Unchanged(list, blocks.LargeBuffer())) return std::nullopt;
  std::optional<std::string> seen;
  bool normal = AlreadyNormal(blocks, seen);
  if (list.error() != 0) {
    ReportNotRewritten(listName, FileOp::Read, list.error());
    return std::nullopt;
  }
  if (normal) {
    if (record.Applies()) record.Save(list, blocks.LargeBuffer());
    if (!seen) return std::nullopt;
    return CheckedList{std::move(*seen), list.Version()};
  }

  std::uint64_t lastLineStart = 0;
  if (!FindLastLineStart(list, blocks.LargeBuffer(), lastLineStart) || !list.Rewind()) {
    ReportNotRewritten(listName, FileOp::Read, list.error() != 0 ? list.error() : EIO);
    return std::nullopt;
  }
  int bits = list.PermissionBits();
  unsigned mode = bits >= 0 ? static_cast<unsigned>(bits) : kDefaultListMode;
  // The temporary goes with `out` on every way out, an ending signal included.
  AtomicFile out;
  FileResult result = out.Create(listName, mode);
  if (result.ok) result = Rewrite(list, blocks, lastLineStart, out);
  if (!result.ok) {
    out.Abandon();
    ReportNotRewritten(listName, result.op, result.err);
  }
  return std::nullopt;
}

namespace {

// The wall from the bytes kept by the line-end check, or (none) the file.
void DrawWall(const CheckedList* checked) {
  InputFile file;
  if (!checked && file.Open(settings.dataFileName.str(), OpenAs::kRegularFile) != 0) {
    auto missing = [] {
      DoorClearScreen();
      DoorPutLine("data file does not exist.");
    };
    missing();
    DoorNoteOutcome(DoorOutcome::kNoList);
    const ScreenRedraw again(ScreenRedraw::Kind::kScreen, missing);
    PressEnter();
    DoorExit(0);
  }
  if (checked) g_wall.pages.Newest();  // the bytes kept are the list's head
  const std::uint64_t start = g_wall.pages.Start(checked ? checked->version : file.Version());
  StringByteSource kept(checked ? std::string_view(checked->bytes) : std::string_view());
  WatchedSource watched(file);
  TextLineReader head(checked ? static_cast<ByteSource&>(kept) : watched);
  // The file may have changed since the last pass: its first line says anew.
  // An older page speaks the same character set as the newest.
  const ListEncoding encoding = ListEncodingOf(head.ReadLine().view());
  g_wall.encoding = encoding;
  // An older page is read from where it starts (the first wall, kept in
  // memory, is always the newest page).
  std::optional<TextLineReader> older;
  if (start != 0) {
    file.SeekTo(start);
    older.emplace(watched);
  }
  TextLineReader& list = older ? *older : head;
  if (!older)
    for (std::size_t i = 1; i < kHeaderLines; ++i) list.ReadLine();
  // Without ANSI the colours of the values would show as text, on the
  // caller's screen and on the sysop's.
  const ColourSequences colours =
      DoorCallInfo().ansi ? ColourSequences::kKeep : ColourSequences::kDrop;
  int rowsLeft = kWallRows;
  std::uint64_t next = 0;
  while (!list.AtEnd()) {
    const std::uint64_t groupStart = start + list.Taken();
    list.ReadLine();
    list.ReadLine();
    ShortStr text = ShortStr("|07") + WallValue(list.ReadLine().view(), encoding, colours).view();
    ShortStr alias =
        ShortStr("[|15") + WallValue(list.ReadLine().view(), encoding, colours).view() + "|07]";
    // A group that ends before its BBS name is no one-liner (a closing tag
    // after the last group would otherwise show as "[] -").
    if (list.AtEnd()) break;
    ShortStr bbs = ShortStr(" - |09") + WallValue(list.ReadLine().view(), encoding, colours).view();
    int rows = RowsTaken({text.view(), alias.view(), bbs.view()}, kWallColumns);
    // One that takes more rows than the whole wall ("|CR" after "|CR") fits
    // on no page: it is passed over, so that it hides none after it.
    if (rows <= kWallRows) {
      if (rows > rowsLeft) {
        next = groupStart;  // the next older page begins with it; the rest is not read
        break;
      }
      rowsLeft -= rows;
      DoorWrite(text.view());
      DoorWrite(alias.view());
      DoorWriteLn(bbs.view());
    }
    list.ReadLine();
    list.ReadLine();
  }
  g_wall.pages.Drawn(next);
  if (file.IsOpen()) file.Close();
  DoorWriteLn(kSeparator);
}

}  // namespace

void ShowOneliners() {
  DrawWall(nullptr);
}

void ShowOnelinersFrom(const CheckedList& checked) {
  DrawWall(&checked);
}

bool WallHasPages() {
  return g_wall.pages.Several();
}

void SelectOlderPage() {
  g_wall.pages.Older();
}

void SelectNewestPage() {
  g_wall.pages.Newest();
}

ListEncoding WallListEncoding() {
  return g_wall.encoding;
}
