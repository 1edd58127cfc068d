/*
 * Checks that files root creates in a directory owned by another user go to that user and group,
 * while root's own files and a third user's stay as they were. The fixture gives a temporary
 * directory to an unprivileged uid, the tests write there through the atomic writer or the door
 * log, and the owner is read back from disk. Changing owners needs root, so under any other uid
 * the tests are skipped.
 */
#include "platform/file_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/atomic_write.h"
#include "platform/door_log.h"
#include "support/platform_fixture.h"

namespace {

// Used as both uid and gid; chown takes the bare number, so no such account has to exist.
constexpr uid_t kUser = 65534;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class FileOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files for another user";
    ASSERT_EQ(chown(dir.dir().c_str(), kUser, kUser), 0);
  }
  TempDir dir;
};

TEST_F(FileOwnerTest, RootsNewFilesGoToTheDirectorysOwner) {
  ASSERT_TRUE(WriteFileAtomically(dir.Path("postquip.sh"), "script", 0600).ok);
  {
    // DoorLog is given no path: the working directory decides where the log lands.
    ScopedChdir in(dir.dir());
    EnableDoorLog(true);
    DoorLog("a line");
    EnableDoorLog(false);
  }
  for (const char* name : {"postquip.sh", kDoorLogName}) {
    struct stat st = StatOf(dir.Path(name));
    EXPECT_EQ(st.st_uid, kUser) << name;
    EXPECT_EQ(st.st_gid, kUser) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// A log an older root call left to root is the user's again at the next line.
TEST_F(FileOwnerTest, ALogLeftToRootIsGivenBack) {
  dir.Write(kDoorLogName, "old\n");
  ScopedChdir in(dir.dir());
  EnableDoorLog(true);
  DoorLog("a line");
  EnableDoorLog(false);
  EXPECT_EQ(StatOf(dir.Path(kDoorLogName)).st_uid, kUser);
}

// Only a file with one name is given away: a hard link the directory's owner
// put at the log's name may lead to any of root's files.
TEST_F(FileOwnerTest, AFileWithAnotherNameIsNotGivenAway) {
  TempDir elsewhere;
  std::string roots = elsewhere.Write("roots-own", "secret\n");
  // Both names now share one inode, so an owner change made through the log's name would show on
  // roots-own.
  ASSERT_EQ(link(roots.c_str(), dir.Path(kDoorLogName).c_str()), 0);
  ScopedChdir in(dir.dir());
  EnableDoorLog(true);
  DoorLog("a line");
  EnableDoorLog(false);
  EXPECT_EQ(StatOf(roots).st_uid, 0u);
}

TEST_F(FileOwnerTest, NothingChangesInRootsOwnDirectoryOrForAnotherUsersFile) {
  TempDir roots;
  ASSERT_TRUE(WriteFileAtomically(roots.Path("postquip.sh"), "script", 0600).ok);
  EXPECT_EQ(StatOf(roots.Path("postquip.sh")).st_uid, 0u);
  EXPECT_FALSE(OwnerToGiveTo(roots.dir()).has_value());

  std::string theirs = dir.Write("theirs", "x");
  // Neither root nor kUser, so a wrongful handover would show as kUser below.
  ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
  int fd = open(theirs.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  GiveToDirectoryOwner(fd, dir.dir());
  close(fd);
  EXPECT_EQ(StatOf(theirs).st_uid, 1234u);
}

}  // namespace
