/*
 * Checks that a file is replaced as a whole or left as it was, with no temporary staying behind
 * either way. WriteFileAtomically does it in one call; AtomicFile splits it into Create, a run of
 * Writes and a Commit, after which the new content stands under the target's name. A failure comes
 * back in a FileResult, with the errno value and the step that failed. The directory listings are
 * what would show a forgotten temporary.
 */
#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "support/platform_fixture.h"

TEST(AtomicWrite, CreatesAndReplacesWithTheModeWhateverTheUmask) {
  TempDir dir;
  // With no umask bits set, only the mode the function itself asks for keeps the file at 0600. The
  // umask belongs to the whole process, so it is put back right after the call.
  mode_t oldMask = ::umask(0);
  FileResult r = WriteFileAtomically(dir.Path("post.sh"), "first", 0600);
  ::umask(oldMask);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ModeOf(dir.Path("post.sh")), 0600u);

  // An existing, world-readable file is replaced by one for the owner only.
  dir.Write("old.sh", std::string(1000, 'x'));
  ::chmod(dir.Path("old.sh").c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomically(dir.Path("old.sh"), "second", 0600).ok);
  // Six bytes replace a thousand, and no tail of the old content may remain.
  EXPECT_EQ(dir.Read("old.sh"), "second");
  EXPECT_EQ(ModeOf(dir.Path("old.sh")), 0600u);
  EXPECT_EQ(FilesIn(dir.dir()), (std::set<std::string>{"old.sh", "post.sh"}));
}

TEST(AtomicWrite, RelativeNameLandsInTheCurrentDirectory) {
  TempDir dir;
  ScopedChdir here(dir.dir());
  ASSERT_TRUE(WriteFileAtomically("post.sh", "bytes", 0600).ok);
  EXPECT_EQ(dir.Read("post.sh"), "bytes");
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"post.sh"});
}

TEST(AtomicWrite, SymbolicLinkIsReplacedNotFollowed) {
  TempDir dir;
  dir.Write("elsewhere", "keep");
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("post.sh").c_str()), 0);
  // A rename replaces the link itself, so the file it pointed to keeps its content.
  ASSERT_TRUE(WriteFileAtomically(dir.Path("post.sh"), "script", 0600).ok);
  EXPECT_EQ(dir.Read("elsewhere"), "keep");
  EXPECT_EQ(dir.Read("post.sh"), "script");
  EXPECT_EQ(ModeOf(dir.Path("post.sh")), 0600u);  // a regular file now
}

TEST(AtomicWrite, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  dir.Write("post.sh", "old script");
  FileResult r;
  {
    // The cap stands in for the full disk, which is why the error is EFBIG. It ends with the
    // block, before the results are checked.
    FileSizeCap cap(16);
    r = WriteFileAtomically(dir.Path("post.sh"), std::string(100, 'n'), 0600);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, EFBIG);
  EXPECT_EQ(r.op, FileOp::Write);
  EXPECT_EQ(dir.Read("post.sh"), "old script");
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"post.sh"});
}

TEST(AtomicWrite, FailuresReportTheirOperation) {
  TempDir dir;
  // The temporary is made beside the target, so a missing directory already fails at Create.
  FileResult missing = WriteFileAtomically(dir.Path("no/such/post.sh"), "x", 0600);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.err, ENOENT);
  EXPECT_EQ(missing.op, FileOp::Create);

  // A directory in the way: the temporary is written, the rename refused.
  ASSERT_EQ(::mkdir(dir.Path("post.sh").c_str(), 0700), 0);
  dir.Write("post.sh/inside", "x");
  FileResult blocked = WriteFileAtomically(dir.Path("post.sh"), "x", 0600);
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.op, FileOp::Rename);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"post.sh"});

  EXPECT_FALSE(WriteFileAtomically("", "x", 0600).ok);
}

TEST(AtomicFile, WrittenInPiecesAppearsOnlyAtTheCommit) {
  TempDir dir;
  dir.Write("list.xml", "old");
  AtomicFile file;
  ASSERT_TRUE(file.Create(dir.Path("list.xml"), 0640).ok);
  ASSERT_TRUE(file.Write("new ").ok);
  // An empty piece succeeds and adds nothing.
  ASSERT_TRUE(file.Write("").ok);
  ASSERT_TRUE(file.Write("content").ok);
  // Until the commit the target is as it was; the temporary is hidden beside it.
  EXPECT_EQ(dir.Read("list.xml"), "old");
  std::set<std::string> during = FilesIn(dir.dir());
  ASSERT_EQ(during.size(), 2u);
  during.erase("list.xml");
  // rfind at position 0 tests for the prefix; what follows it in the temporary's name is left
  // open.
  EXPECT_EQ(during.begin()->rfind(".list.xml.", 0), 0u) << *during.begin();
  ASSERT_TRUE(file.Commit().ok);
  EXPECT_EQ(dir.Read("list.xml"), "new content");
  EXPECT_EQ(ModeOf(dir.Path("list.xml")), 0640u);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
}

TEST(AtomicFile, NoCommitLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  dir.Write("post.sh", "old script");
  // Left half-written by going out of scope, by an exception, or abandoned.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    // Declared outside the try, so it still lives when the directory is listed: its temporary must
    // be gone through Abandon, not through the destructor.
    AtomicFile abandoned;
    try {
      AtomicFile file;
      ASSERT_TRUE(file.Create(dir.Path("post.sh"), 0600).ok);
      ASSERT_TRUE(file.Write("half a scr").ok);
      if (way == 1) throw ProgramEnd{101};
      if (way == 2) {
        // This is a second writer for the same target while the first is still open, so the two
        // temporaries need different names.
        ASSERT_TRUE(abandoned.Create(dir.Path("post.sh"), 0600).ok);
        abandoned.Abandon();
        EXPECT_FALSE(abandoned.Write("x").ok);
        EXPECT_FALSE(abandoned.Commit().ok);
      }
    } catch (const ProgramEnd&) {
    }
    EXPECT_EQ(dir.Read("post.sh"), "old script");
    EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"post.sh"});
  }
}

TEST(AtomicFile, AFailedWriteRemovesTheTemporaryAndStopsTheFile) {
  TempDir dir;
  dir.Write("list.xml", "old");
  AtomicFile file;
  ASSERT_TRUE(file.Create(dir.Path("list.xml"), 0644).ok);
  FileResult failed;
  {
    FileSizeCap cap(8);
    ASSERT_TRUE(file.Write("1234").ok);
    // Four bytes are in and eight more would make 12, past the cap of 8.
    failed = file.Write("56789012");
  }
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.err, EFBIG);
  EXPECT_EQ(failed.op, FileOp::Write);
  // The error names the target, not the temporary.
  EXPECT_EQ(failed.name, dir.Path("list.xml"));
  // The file object still lives here, so it was the failed write that removed the temporary.
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  EXPECT_FALSE(file.Write("more").ok);
  EXPECT_FALSE(file.Commit().ok);
  EXPECT_EQ(dir.Read("list.xml"), "old");
}

// A cache is replaced whole like any atomic file; its temporary tells when
// it was made by the file system's clock, no earlier than a change before it.
TEST(AtomicFile, ACacheTellsWhenItsTemporaryWasMade) {
  TempDir dir;
  dir.Write("changed first", "x");
  struct stat before {};
  ASSERT_EQ(::stat(dir.Path("changed first").c_str(), &before), 0);
  AtomicFile file;
  FileVersion made;
  // There is a version to tell only between Create and Commit; before and after, the call returns
  // false.
  EXPECT_FALSE(file.TemporaryVersion(made));
  ASSERT_TRUE(file.Create(dir.Path("record"), 0644, Durability::kCache).ok);
  ASSERT_TRUE(file.TemporaryVersion(made));
  EXPECT_EQ(made.device, static_cast<std::uint64_t>(before.st_dev));
  // Equal times are allowed, as two changes close together can get the same clock reading.
  EXPECT_GE(made.modified,
            (FileTime{before.st_ctim.tv_sec, static_cast<std::uint32_t>(before.st_ctim.tv_nsec)}));
  ASSERT_TRUE(file.Write("cached").ok);
  ASSERT_TRUE(file.Commit().ok);
  EXPECT_FALSE(file.TemporaryVersion(made));
  EXPECT_EQ(dir.Read("record"), "cached");
  EXPECT_EQ(ModeOf(dir.Path("record")), 0644u);
  EXPECT_EQ(FilesIn(dir.dir()), (std::set<std::string>{"changed first", "record"}));
}
