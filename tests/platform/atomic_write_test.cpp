#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "support/door_harness.h"

namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Caps the size of files this process writes, as a full disk would.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = old_;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

}  // namespace

TEST(AtomicWrite, CreatesAndReplacesWithTheModeWhateverTheUmask) {
  TempDir dir;
  mode_t oldMask = ::umask(0);
  AtomicWriteResult r = WriteFileAtomically(dir.Path("post.sh"), "first", 0600);
  ::umask(oldMask);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ModeOf(dir.Path("post.sh")), 0600u);

  // An existing, world-readable file is replaced by one for the owner only.
  dir.Write("old.sh", std::string(1000, 'x'));
  ::chmod(dir.Path("old.sh").c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomically(dir.Path("old.sh"), "second", 0600).ok);
  EXPECT_EQ(dir.Read("old.sh"), "second");
  EXPECT_EQ(ModeOf(dir.Path("old.sh")), 0600u);
  EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"old.sh", "post.sh"}));
}

TEST(AtomicWrite, RelativeNameLandsInTheCurrentDirectory) {
  TempDir dir;
  ScopedChdir here(dir.dir());
  ASSERT_TRUE(WriteFileAtomically("post.sh", "bytes", 0600).ok);
  EXPECT_EQ(dir.Read("post.sh"), "bytes");
  EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"post.sh"});
}

TEST(AtomicWrite, SymbolicLinkIsReplacedNotFollowed) {
  TempDir dir;
  dir.Write("elsewhere", "keep");
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("post.sh").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir.Path("post.sh"), "script", 0600).ok);
  EXPECT_EQ(dir.Read("elsewhere"), "keep");
  EXPECT_EQ(dir.Read("post.sh"), "script");
  EXPECT_EQ(ModeOf(dir.Path("post.sh")), 0600u);  // a regular file now
}

TEST(AtomicWrite, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  dir.Write("post.sh", "old script");
  AtomicWriteResult r;
  {
    FileSizeCap cap(16);
    r = WriteFileAtomically(dir.Path("post.sh"), std::string(100, 'n'), 0600);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, EFBIG);
  EXPECT_EQ(r.op, FileOp::Write);
  EXPECT_EQ(dir.Read("post.sh"), "old script");
  EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"post.sh"});
}

TEST(AtomicWrite, FailuresReportTheirOperation) {
  TempDir dir;
  AtomicWriteResult missing = WriteFileAtomically(dir.Path("no/such/post.sh"), "x", 0600);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.err, ENOENT);
  EXPECT_EQ(missing.op, FileOp::Create);

  // A directory in the way: the temporary is written, the rename refused.
  ASSERT_EQ(::mkdir(dir.Path("post.sh").c_str(), 0700), 0);
  dir.Write("post.sh/inside", "x");
  AtomicWriteResult blocked = WriteFileAtomically(dir.Path("post.sh"), "x", 0600);
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.op, FileOp::Rename);
  EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"post.sh"});

  EXPECT_FALSE(WriteFileAtomically("", "x", 0600).ok);
}
