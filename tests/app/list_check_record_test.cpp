// The record beside a long list: a list unchanged since the door last found
// it normal is not read again; any change, and any doubt about the record,
// means the list is checked.
#include "app/list_check_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "app/oneliner_list.h"
#include "platform/comm.h"
#include "pure/list_record.h"
#include "support/door_harness.h"

namespace {

const std::string kList = "list.xml";
const std::string kRecord = ".list.xml-checked";

// A normal list of about 300 KB, so its middle lies well away from its ends.
std::string LongNormalList() {
  std::string list = "<?xml version=\"1.0\"?>\r\n<oneliners>\r\n";
  for (int i = 0; list.size() < 300000; ++i)
    list += "  <oneliner>\r\n    <text>Line " + std::to_string(i) + "</text>\r\n  </oneliner>\r\n";
  return list + "</oneliners>\r\n";
}

// Bytes this process has read through the system so far.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Overwrites bytes of a file where they stand: same inode, same size.
void Patch(const std::string& path, std::size_t at, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Waits until the file system's clock has passed the file's last change, so
// a record begun now may be written (a coarse clock can take a tick).
void WaitPastChangeOf(const std::string& path) {
  const struct stat list = StatOf(path);
  for (int i = 0; i < 1000; ++i) {
    std::string probe = path + ".probe";
    std::fclose(std::fopen(probe.c_str(), "w"));
    struct stat st = StatOf(probe);
    ::unlink(probe.c_str());
    if (st.st_mtim.tv_sec > list.st_ctim.tv_sec ||
        (st.st_mtim.tv_sec == list.st_ctim.tv_sec && st.st_mtim.tv_nsec > list.st_ctim.tv_nsec))
      return;
    ::usleep(1000);
  }
}

// The record that names the list as it is now, with the given ends hash.
std::string RecordOfListNow(const std::string& path, std::uint64_t endsHash) {
  struct stat st = StatOf(path);
  ListRecord r{
      static_cast<std::uint64_t>(st.st_dev),          static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),         st.st_mtim.tv_sec,
      static_cast<std::uint32_t>(st.st_mtim.tv_nsec), st.st_ctim.tv_sec,
      static_cast<std::uint32_t>(st.st_ctim.tv_nsec), endsHash};
  return FormatListRecord(r);
}

class ListRecordTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    in_ = std::make_unique<ScopedChdir>(dir.dir());
  }
  void TearDown() override {
    in_.reset();
    DoorTest::TearDown();
  }

  // Normalises the list; true when that read the whole of it.
  bool CheckedWhole() {
    std::uint64_t before = BytesRead();
    NormalizeLineEnds(kList);
    return BytesRead() - before >= 300000;
  }
  // A long normal list, found normal once: its record is in place.
  void RecordedList() {
    dir.Write(kList, LongNormalList());
    WaitPastChangeOf(dir.Path(kList));
    ASSERT_TRUE(CheckedWhole());
    ASSERT_EQ(FilesIn(dir.dir()), (std::set<std::string>{kList, kRecord}));
  }
  std::optional<ListRecord> Record() { return ParseListRecord(dir.Read(kRecord)); }

  TempDir dir;

 private:
  std::unique_ptr<ScopedChdir> in_;
};

}  // namespace

TEST_F(ListRecordTest, AnUnchangedListIsNotReadAgain) {
  RecordedList();
  std::optional<ListRecord> first = Record();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *ParseListRecord(RecordOfListNow(kList, first->endsHash)));
  EXPECT_EQ(ModeOf(dir.Path(kRecord)), 0644u);
  // Only the record and the list's two ends are read now (and the count
  // of bytes read itself, a few hundred).
  for (int i = 0; i < 2; ++i) {
    std::uint64_t before = BytesRead();
    NormalizeLineEnds(kList);
    EXPECT_LE(BytesRead() - before, 2 * kListEndBytes + 4096);
  }
  EXPECT_EQ(FilesIn(dir.dir()), (std::set<std::string>{kList, kRecord}));
  EXPECT_EQ(dir.Read(kList), LongNormalList());
  EXPECT_TRUE(console.messages.empty());
}

TEST_F(ListRecordTest, EveryChangeOfTheListMeansACheck) {
  const std::string appended = "<extra/>\r\n";
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"times set anew", [] { ASSERT_EQ(::utimensat(AT_FDCWD, kList.c_str(), nullptr, 0), 0); }},
      {"times set back to the recorded ones",
       [&] {
         struct stat st = StatOf(kList);
         timespec same[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, kList.c_str(), same, 0), 0);
       }},
      {"a group appended", [&] { dir.Write(kList, LongNormalList() + appended); }},
      {"the same bytes as a new file",
       [&] {
         dir.Write("new.xml", LongNormalList());
         ASSERT_EQ(::rename("new.xml", kList.c_str()), 0);
       }},
      {"one byte in the middle, in place", [] { Patch(kList, 150000, "X"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedList();
    c.change();
    WaitPastChangeOf(kList);
    EXPECT_TRUE(CheckedWhole());
    // Checked and found normal: the record names the list as it is now.
    std::optional<ListRecord> now = Record();
    ASSERT_TRUE(now);
    EXPECT_EQ(FormatListRecord(*now), RecordOfListNow(kList, now->endsHash));
    EXPECT_FALSE(CheckedWhole());
  }
}

// A list made to need the rewrite in its middle, with a record that names
// it as it is now: the door believes the record and leaves the list alone.
// That is what a record cannot catch: a change in the middle that keeps the
// size, the inode and both times (which only a clock set back, or a file
// system that keeps no such times, lets happen). Anything amiss with the
// record, or a change at either end, and the door checks the list: it is
// rewritten.
TEST_F(ListRecordTest, AnyDoubtAboutTheRecordMeansACheck) {
  // What is written as the record, made from the right one (none: nullopt).
  using Written = std::function<std::optional<std::string>(ListRecord)>;
  const auto field = [](void (*change)(ListRecord&)) -> Written {
    return [change](ListRecord r) {
      change(r);
      return std::optional<std::string>(FormatListRecord(r));
    };
  };
  const auto text = [](void (*change)(std::string&)) -> Written {
    return [change](ListRecord r) {
      std::string t = FormatListRecord(r);
      change(t);
      return std::optional<std::string>(t);
    };
  };
  const Written right = field([](ListRecord&) {});
  struct Case {
    const char* name;
    bool rewritten;
    Written record;
    void (*changeEnds)() = [] {};
  } cases[] = {
      {"the record as it is", false, right},
      {"no record", true, [](ListRecord) { return std::optional<std::string>(); }},
      {"an empty record", true, text([](std::string& t) { t.clear(); })},
      {"cut short", true, text([](std::string& t) { t.pop_back(); })},
      {"a digit of its size garbled", true, text([](std::string& t) {
         std::size_t at = t.find("size ") + 5;
         t[at] = t[at] == '1' ? '2' : '1';
       })},
      {"longer than a record can be", true,
       text([](std::string& t) { t += std::string(kListRecordMaxBytes, ' '); })},
      {"another device", true, field([](ListRecord& r) { ++r.device; })},
      {"another inode", true, field([](ListRecord& r) { ++r.inode; })},
      {"a size off by one", true, field([](ListRecord& r) { ++r.size; })},
      {"a modification time off by a second", true,
       field([](ListRecord& r) { ++r.modifiedSeconds; })},
      {"a modification time off by a nanosecond", true,
       field([](ListRecord& r) { r.modifiedNanos = (r.modifiedNanos + 1) % 1000000000; })},
      {"a change time off by a nanosecond", true,
       field([](ListRecord& r) { r.changedNanos = (r.changedNanos + 1) % 1000000000; })},
      {"another hash of the ends", true, field([](ListRecord& r) { r.endsHash ^= 1; })},
      {"the first byte changed in place", true, right, [] { Patch(kList, 0, "{"); }},
      {"the last line end changed in place", true, right,
       [] { Patch(kList, LongNormalList().size() - 2, " "); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedList();
    const std::uint64_t ends = Record()->endsHash;
    Patch(kList, 150000, "\n\n");  // a CR LF made two LFs: the list needs the rewrite
    c.changeEnds();
    // The record the door would have written for the list as it is now,
    // had its ends been as before.
    std::optional<std::string> written = c.record(*ParseListRecord(RecordOfListNow(kList, ends)));
    ::unlink(kRecord.c_str());
    if (written) dir.Write(kRecord, *written);
    NormalizeLineEnds(kList);
    const bool rewritten = dir.Read(kList).find("\n\n") == std::string::npos;
    EXPECT_EQ(rewritten, c.rewritten);
  }
}

TEST_F(ListRecordTest, ARecordThatCouldBeALieIsNotRead) {
  struct Case {
    const char* name;
    std::function<void(const std::string& good)> place;
    bool rootOnly;
  } cases[] = {
      {"a link to a good record",
       [&](const std::string& good) {
         dir.Write("elsewhere", good);
         ASSERT_EQ(::symlink("elsewhere", kRecord.c_str()), 0);
       },
       false},
      {"writable by its group",
       [&](const std::string& good) {
         dir.Write(kRecord, good);
         ASSERT_EQ(::chmod(kRecord.c_str(), 0664), 0);
       },
       false},
      {"writable by all",
       [&](const std::string& good) {
         dir.Write(kRecord, good);
         ASSERT_EQ(::chmod(kRecord.c_str(), 0646), 0);
       },
       false},
      {"another user's",
       [&](const std::string& good) {
         dir.Write(kRecord, good);
         ASSERT_EQ(::chown(kRecord.c_str(), 65534, 65534), 0);
       },
       true},
      {"a directory", [](const std::string&) { ASSERT_EQ(::mkdir(kRecord.c_str(), 0755), 0); },
       false},
      // A FIFO with no writer would hold an open that waits for one.
      {"a FIFO", [](const std::string&) { ASSERT_EQ(::mkfifo(kRecord.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a file away
    RecordedList();
    const std::uint64_t ends = Record()->endsHash;
    Patch(kList, 150000, "\n\n");
    const std::string good = RecordOfListNow(kList, ends);
    ::unlink(kRecord.c_str());
    c.place(good);
    NormalizeLineEnds(kList);
    EXPECT_EQ(dir.Read(kList).find("\n\n"), std::string::npos) << "the list was not checked";
    ::unlink(kRecord.c_str());
    ::rmdir(kRecord.c_str());
    ::unlink("elsewhere");
  }
}

TEST_F(ListRecordTest, WritingTheRecordNeverStopsTheDoor) {
  // The disk full: the record cannot be written, the door goes on, and
  // nothing is left beside the list.
  dir.Write(kList, LongNormalList());
  WaitPastChangeOf(kList);
  {
    FileSizeCap cap(64);
    EXPECT_EQ(RunToEnd([] { NormalizeLineEnds(kList); }), -1);
  }
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{kList});
  // A directory at the record's name takes no record: every start checks.
  ASSERT_EQ(::mkdir(kRecord.c_str(), 0755), 0);
  EXPECT_TRUE(CheckedWhole());
  EXPECT_TRUE(CheckedWhole());
  EXPECT_EQ(FilesIn(dir.dir()), (std::set<std::string>{kList, kRecord}));
  EXPECT_TRUE(console.messages.empty());
  EXPECT_EQ(dir.Read(kList), LongNormalList());
}

TEST_F(ListRecordTest, TheRecordTakesTheListsReadersNotItsWriters) {
  for (unsigned mode : {0600u, 0640u, 0666u, 0604u}) {
    SCOPED_TRACE(mode);
    ::unlink(kRecord.c_str());
    dir.Write(kList, LongNormalList());
    ASSERT_EQ(::chmod(kList.c_str(), mode), 0);
    WaitPastChangeOf(kList);
    NormalizeLineEnds(kList);
    EXPECT_EQ(ModeOf(dir.Path(kRecord)), mode & 0644u);
  }
}

TEST_F(ListRecordTest, AShortListHasNoRecord) {
  std::string list = LongNormalList().substr(0, 2 * kListEndBytes);
  list.resize(list.rfind("\r\n") + 2);
  dir.Write(kList, list);
  WaitPastChangeOf(kList);
  NormalizeLineEnds(kList);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{kList});
}

// The record's clock must be the list's: a list on another file system,
// reached through a link, is checked at every start.
TEST_F(ListRecordTest, AListOnAnotherFileSystemHasNoRecordBesideItsLink) {
  struct stat shm {};
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == StatOf(dir.dir()).st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/quipwal-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string other = std::string(tmpl) + "/list.xml";
  {
    std::ofstream f(other, std::ios::binary);
    f << LongNormalList();
  }
  ASSERT_EQ(::symlink(other.c_str(), kList.c_str()), 0);
  WaitPastChangeOf(other);
  EXPECT_TRUE(CheckedWhole());
  EXPECT_TRUE(CheckedWhole());
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{kList});
  ::unlink(other.c_str());
  ::rmdir(tmpl);
}

TEST_F(ListRecordTest, AHangUpDuringTheCheckLeavesNoRecord) {
  dir.Write(kList, LongNormalList());
  WaitPastChangeOf(kList);
  door.localMode = false;
  AttachCaller().carrier = false;
  EXPECT_EQ(RunToEnd([] { NormalizeLineEnds(kList); }), 0);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{kList});
}
