/*
 * Puts the fakes in place around each test and lets tests read back the local screen. The scope
 * guards at the end save the environment variable or working directory they change and restore it
 * when destroyed.
 */
#include "support/platform_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

void PlatformTest::SetUp() {
  InstallFakes(clock, console);
}

void PlatformTest::TearDown() {
  UninstallFakes();
}

// Each call destroys the previous line, so references kept from earlier calls become invalid.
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
  // On failure the zeroed struct makes the result 0.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  // Copied before setenv, which may invalidate getenv's pointer; wasSet_ tells an empty variable
  // from an unset one.
  if (const char* old = std::getenv(name)) {
    wasSet_ = true;
    old_ = old;
  }
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (wasSet_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) old_ = buf;
  if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
}

ScopedChdir::~ScopedChdir() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
}
