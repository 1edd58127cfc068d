#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>

#include "platform/clock.h"

namespace {
std::vector<std::string> g_args;
std::mt19937 g_random{1};
std::set<int> g_inherited;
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

void SeedRandomFromClock() {
  TimeOfDay t = ClockNow();
  unsigned seed = static_cast<unsigned>(SecondsOfDay(t) * 100 + t.hundredths);
  g_random.seed(seed ^ static_cast<unsigned>(getpid()));
}

int RandomBelow(int n) {
  if (n <= 1) return 0;
  std::uniform_int_distribution<int> pick(0, n - 1);
  return pick(g_random);
}

void RecordInheritedDescriptors() {
  g_inherited.clear();
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 4096) max = 4096;
  for (int fd = 0; fd < max; ++fd)
    if (fcntl(fd, F_GETFD) != -1) g_inherited.insert(fd);
}

bool DescriptorWasInherited(int fd) {
  return g_inherited.count(fd) != 0;
}

void YieldProcessor() {
  sched_yield();
}

void WriteStandardOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
