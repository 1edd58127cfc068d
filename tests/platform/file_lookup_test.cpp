#include "platform/file_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/platform_fixture.h"

TEST(FileLookup, ExactThenIgnoringCase) {
  TempDir dir;
  std::string d = dir.dir() + "/";
  EXPECT_EQ(FindFileIgnoringCase(d, "DOOR.SYS"), d + "DOOR.SYS");  // nothing there: unchanged
  dir.Write("door.sys", "x");
  EXPECT_EQ(FindFileIgnoringCase(d, "DOOR.SYS"), d + "door.sys");
  dir.Write("Door.Sys", "x");
  EXPECT_EQ(FindFileIgnoringCase(d, "DOOR.SYS"), d + "Door.Sys");  // the smaller name of two
  dir.Write("DOOR.SYS", "x");
  EXPECT_EQ(FindFileIgnoringCase(d, "DOOR.SYS"), d + "DOOR.SYS");
  // Only the case of letters is ignored, and the whole name must match.
  dir.Write("DOOR.SYSX", "x");
  dir.Write("dorinfo1.de", "x");
  EXPECT_EQ(FindFileIgnoringCase(d, "DORINFO1.DEF"), d + "DORINFO1.DEF");
  EXPECT_EQ(FindFileIgnoringCase(d + "missing/", "DOOR.SYS"), d + "missing/DOOR.SYS");
}

TEST(FileLookup, EmptyDirectoryMeansTheCurrentOne) {
  TempDir dir;
  dir.Write("door32.sys", "x");
  ScopedChdir in(dir.dir());
  EXPECT_EQ(FindFileIgnoringCase("", "DOOR32.SYS"), "door32.sys");
  EXPECT_EQ(FindFileIgnoringCase("", "NONE"), "NONE");
}
