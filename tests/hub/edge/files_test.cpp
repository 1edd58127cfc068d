/*
 * Runs ReplaceFile in fresh temporary directories and looks at what is left on disk: the bytes,
 * the mode and the names. The new content comes as a string or from a callback that is given a
 * descriptor and the temporary's name and returns an error text, empty for success. The tests
 * together hold it to one rule: the name ends with the whole new file, or the old one stays and no
 * temporary is left.
 */
#include "hub/edge/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing file fails the comparison with
// the bytes expected.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in the directory: a temporary left behind shows here.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename().string());
  // The directory gives its names in no set order, so they are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Asks about the name itself, without following a link, and drops the file type bits so that the
// result compares with a plain 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReplaceFile, TheModeAsGivenWhateverTheUmask) {
  // A file simply created with 0644 under umask 077 would end as 0600, so the third case passes
  // only if the mode is set regardless of the umask.
  struct Case {
    mode_t mode, umask;
  } cases[] = {{0600, 022}, {0600, 0}, {0644, 077}, {0644, 022}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string error;
    // The umask belongs to the whole process, so the old one is put back before the ASSERT, which
    // may leave the test.
    mode_t old = ::umask(c.umask);
    bool ok = ReplaceFile(dir.File("f"), c.mode, "bytes\n", error);
    ::umask(old);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ModeOf(dir.File("f")), c.mode) << std::oct << c.mode << " under " << c.umask;
    EXPECT_EQ(Slurp(dir.File("f")), "bytes\n");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"f"});
  }
}

TEST(ReplaceFile, ReplacesAFileAndALinkWithoutFollowingIt) {
  TempDir dir;
  std::string error;
  {
    // Each stream is a temporary, closed at the end of its statement, so the bytes are written
    // before ReplaceFile runs.
    std::ofstream(dir.File("f")) << "old";
    std::ofstream(dir.File("elsewhere")) << "not to be touched";
  }
  ASSERT_TRUE(ReplaceFile(dir.File("f"), 0600, "new", error)) << error;
  EXPECT_EQ(Slurp(dir.File("f")), "new");

  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("link").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(dir.File("link"), 0600, "mine", error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("link")));
  EXPECT_EQ(Slurp(dir.File("link")), "mine");
  EXPECT_EQ(Slurp(dir.File("elsewhere")), "not to be touched");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"elsewhere", "f", "link"}));
}

TEST(ReplaceFile, FilledThroughTheNameOrTheDescriptor) {
  TempDir dir;
  std::string error;
  // As SQLite's backup fills it: opened again by its name.
  auto byName = [](int, const std::string& temp) {
    // Opened for appending, so the file must be empty when the callback gets it.
    std::ofstream(temp, std::ios::binary | std::ios::app) << "by name";
    return std::string();
  };
  ASSERT_TRUE(ReplaceFile(dir.File("a"), 0600, byName, error)) << error;
  EXPECT_EQ(Slurp(dir.File("a")), "by name");
  auto byDescriptor = [](int fd, const std::string&) {
    return ::write(fd, "by fd", 5) == 5 ? std::string() : std::string("short");
  };
  ASSERT_TRUE(ReplaceFile(dir.File("b"), 0600, byDescriptor, error)) << error;
  EXPECT_EQ(Slurp(dir.File("b")), "by fd");
}

TEST(ReplaceFile, AFailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  std::string error;
  std::ofstream(dir.File("f")) << "old";
  // Leaves four bytes in the temporary before failing, so a half-written copy would show in "f" if
  // it were ever moved into place.
  auto halfThenFail = [](int fd, const std::string&) {
    EXPECT_EQ(::write(fd, "half", 4), 4);
    return std::string("the copy failed");
  };
  EXPECT_FALSE(ReplaceFile(dir.File("f"), 0600, halfThenFail, error));
  EXPECT_EQ(error, "the copy failed");
  EXPECT_EQ(Slurp(dir.File("f")), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"f"});

  // No directory to make the temporary in.
  EXPECT_FALSE(ReplaceFile(dir.File("none/f"), 0600, "x", error));
  // Only the start of the message is compared; what follows the colon is left open.
  EXPECT_EQ(error.rfind("cannot write beside " + dir.File("none/f") + ": ", 0), 0u) << error;
  // A directory at the name: the rename fails, the temporary goes.
  std::filesystem::create_directory(dir.File("d"));
  std::ofstream(dir.File("d/inside")) << "x";
  EXPECT_FALSE(ReplaceFile(dir.File("d"), 0600, "x", error));
  EXPECT_EQ(error.rfind("cannot write " + dir.File("d") + ": ", 0), 0u) << error;
  // The failed call for "none/f" has not created the missing directory either.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"d", "f"}));
}

}  // namespace
