#include "platform/descriptor_facts.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <array>

#include "platform/process.h"

namespace {

// Room for standard input, output and error and a handed line or two; a
// descriptor past it is looked up each time.
constexpr std::size_t kKept = 8;

struct Kept {
  int fd = -1;
  DescriptorFacts facts;
};
// A process has one set of descriptors: one cache of their facts, reached
// through the functions of descriptor_facts.h.
std::array<Kept, kKept> g_kept;
// The listing of inherited descriptors the kept facts belong to.
unsigned g_keptGeneration = 0;

DescriptorFacts LookUp(int fd) {
  DescriptorFacts f;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return f;
  f.open = true;
  f.type = st.st_mode & S_IFMT;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.rdev = st.st_rdev;
  if (S_ISCHR(st.st_mode)) {
    termios modes{};
    f.terminal = ioctl(fd, TCGETS, &modes) == 0;
    if (f.terminal) f.ttyDevKnown = ioctl(fd, TIOCGDEV, &f.ttyDev) == 0;
  }
  return f;
}

void ForgetAllIfRelisted() {
  if (g_keptGeneration == InheritedListing()) return;
  g_kept.fill(Kept{});
  g_keptGeneration = InheritedListing();
}

}  // namespace

bool DescriptorFacts::IsSocket() const {
  return type == S_IFSOCK;
}
bool DescriptorFacts::IsPipe() const {
  return type == S_IFIFO;
}
bool DescriptorFacts::IsRegular() const {
  return type == S_IFREG;
}
bool DescriptorFacts::IsCharDevice() const {
  return type == S_IFCHR;
}

DescriptorFacts FactsOf(int fd) {
  if (fd < 0) return {};
  ForgetAllIfRelisted();
  for (const Kept& k : g_kept)
    if (k.fd == fd) return k.facts;
  DescriptorFacts facts = LookUp(fd);
  if (facts.open && DescriptorWasInherited(fd)) {
    for (Kept& k : g_kept) {
      if (k.fd < 0) {
        k = Kept{fd, facts};
        break;
      }
    }
  }
  return facts;
}

void ForgetDescriptorFacts(int fd) {
  for (Kept& k : g_kept)
    if (k.fd == fd) k = Kept{};
}
