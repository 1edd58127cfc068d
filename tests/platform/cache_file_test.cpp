/*
 * Sets up one kind of file at the cache's name for each table row and checks whether ReadCacheFile
 * takes it. The call gets the largest size allowed and the id of a second user whose files count
 * as well. An unfit file gives an empty optional, the same as a missing one.
 */
#include "platform/cache_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/platform_fixture.h"

// What reads as the cache file's content, and all that reads as none.
TEST(CacheFile, OnlyAFileOfItsOwnIsRead) {
  const std::string good = "a record\n";
  struct Case {
    const char* name;
    std::function<void(TempDir&)> make;
    bool read;
    // Set for the rows that chown the file, which an ordinary user may not do.
    bool rootOnly = false;
  } cases[] = {
      {"a file of the door's user", [&](TempDir& d) { d.Write("cache", good); }, true},
      {"as long as allowed", [&](TempDir& d) { d.Write("cache", std::string(16, 'x')); }, true},
      {"longer than allowed", [&](TempDir& d) { d.Write("cache", std::string(17, 'x')); }, false},
      {"missing", [](TempDir&) {}, false},
      {"a link to a good file",
       [&](TempDir& d) {
         d.Write("target", good);
         ASSERT_EQ(::symlink(d.Path("target").c_str(), d.Path("cache").c_str()), 0);
       },
       false},
      {"writable by its group",
       [&](TempDir& d) {
         d.Write("cache", good);
         // chmod sets the bits exactly, while a mode given at creation would lose those in the
         // umask.
         ASSERT_EQ(::chmod(d.Path("cache").c_str(), 0660), 0);
       },
       false},
      {"writable by others",
       [&](TempDir& d) {
         d.Write("cache", good);
         ASSERT_EQ(::chmod(d.Path("cache").c_str(), 0602), 0);
       },
       false},
      {"a directory", [](TempDir& d) { ASSERT_EQ(::mkdir(d.Path("cache").c_str(), 0700), 0); },
       false},
      // Opening a FIFO with no writer would wait for one.
      {"a FIFO", [](TempDir& d) { ASSERT_EQ(::mkfifo(d.Path("cache").c_str(), 0600), 0); }, false},
      {"another user's",
       [&](TempDir& d) {
         d.Write("cache", good);
         ASSERT_EQ(::chown(d.Path("cache").c_str(), 65534, 65534), 0);
       },
       false, true},
      {"the user's named beside the door's",
       [&](TempDir& d) {
         d.Write("cache", good);
         ASSERT_EQ(::chown(d.Path("cache").c_str(), 65533, 65533), 0);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;  // only root gives a file away
    TempDir dir;
    c.make(dir);
    // At most 16 bytes are allowed, so the 17-byte row fails by one. 65533 is the further owner
    // accepted; 65534 is not.
    std::optional<std::string> got = ReadCacheFile(dir.Path("cache"), 16, 65533);
    EXPECT_EQ(got.has_value(), c.read);
  }
  TempDir dir;
  dir.Write("cache", good);
  // The table checks only whether something was read; this compares the bytes.
  EXPECT_EQ(ReadCacheFile(dir.Path("cache"), 100, 65533), good);
}
