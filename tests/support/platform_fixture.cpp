#include "support/platform_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

void PlatformTest::SetUp() {
  InstallFakes(clock, console);
}

void PlatformTest::TearDown() {
  UninstallFakes();
}

FakeLine& PlatformTest::AttachLine() {
  ownedLine_ = std::make_unique<FakeLine>(clock);
  line = ownedLine_.get();
  SetCommLine(line->Proxy());
  return *line;
}

std::string PlatformTest::Row(int row) const {
  std::string s;
  for (int c = 1; c <= ScreenModel::kCols; ++c) s += static_cast<char>(TheScreen().at(c, row).ch);
  return s;
}

std::uint8_t PlatformTest::AttrAt(int col, int row) const {
  return TheScreen().at(col, row).attr;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) old_ = buf;
  if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
}

ScopedChdir::~ScopedChdir() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
}
