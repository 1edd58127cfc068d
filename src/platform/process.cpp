#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {
// The process's own arguments and inherited descriptors: one of each, and
// process.h is their interface.
std::vector<std::string> g_args;
std::set<int> g_inherited;
unsigned g_listing = 0;
}  // namespace

void SetArgs(std::vector<std::string> args) {
  g_args = std::move(args);
}
int ArgCount() {
  return static_cast<int>(g_args.size());
}
std::string ArgText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return g_args[static_cast<std::size_t>(index - 1)];
}

namespace {

// The descriptors listed in /proc/self/fd, without the one the listing
// itself uses; false when /proc cannot be read. Read with getdents64 into a
// buffer of its own: procfs fills a buffer as far as it goes, so a read
// that left room for one more entry was the whole directory, and the read
// that would only find the end (and the fstat of opendir) is not made. The
// buffer is small: a door's stack pages stay dirty for the whole call, and
// a BBS hands over a few descriptors (a larger set takes a few more reads).
bool ListOpenDescriptors(std::set<int>& found) {
  int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) std::array<char, 1024> buf;
  // An entry's size: its header and a name of up to NAME_MAX bytes.
  constexpr std::size_t kLargestEntry = offsetof(dirent64, d_name) + NAME_MAX + 1;
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buf.data(), buf.size());
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf.data() + at);
      at += entry->d_reclen;
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd < 0 || fd > INT_MAX || fd == dir) continue;
      found.insert(static_cast<int>(fd));
    }
    if (buf.size() - static_cast<std::size_t>(got) >= kLargestEntry) break;
  }
  close(dir);
  return true;
}

// Without /proc: every number below the open-files limit is asked.
void ProbeOpenDescriptors(std::set<int>& found) {
  rlimit limit{};
  rlim_t max = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  if (max == RLIM_INFINITY || max > static_cast<rlim_t>(INT_MAX)) max = INT_MAX;
  for (rlim_t fd = 0; fd < max; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) found.insert(static_cast<int>(fd));
}

}  // namespace

void RecordInheritedDescriptors() {
  ++g_listing;
  g_inherited.clear();
  if (!ListOpenDescriptors(g_inherited)) ProbeOpenDescriptors(g_inherited);
}

bool DescriptorWasInherited(int fd) {
  return g_inherited.count(fd) != 0;
}

unsigned InheritedListing() {
  return g_listing;
}

void ReleaseFreedMemory() {
  malloc_trim(0);
}

void WriteStandardOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string RandomKeyHex() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}
