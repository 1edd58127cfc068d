// The cost of a UTF-8 caller's output: the first menu screen (logo, wall of
// letters and lines, prompt), drawn many times to a line that only counts
// what it is given, for a code page 437 caller and for a UTF-8 caller. Prints
// the bytes, the time and the heap allocations per screen of each: the
// UTF-8 output must allocate nothing more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "app/menu.h"
#include "app/settings.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/setup/lifecycle.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/program_end.h"

namespace {

std::size_t g_allocations = 0;

// A caller's line that takes the bytes and keeps nothing but their count.
class CountingLine final : public CommLine {
 public:
  bool Carrier() override { return true; }
  bool CharReady() override { return false; }
  std::uint8_t ReadChar() override { return 0; }
  void Write(std::string_view bytes) override { bytes_ += bytes.size(); }
  void Push() override {}
  std::size_t OutputQueued() override { return 0; }
  void FlushOut() override {}
  void PurgeOut() override {}
  void LowerDtr() override {}
  void Deinit() override {}
  int PollFd() const override { return -1; }
  std::size_t bytes_ = 0;
};

struct Figures {
  double bytes = 0;
  double microseconds = 0;
  double allocations = 0;
};

Figures Screens(bool utf8, int count) {
  auto owned = std::make_unique<CountingLine>();
  CountingLine* line = owned.get();
  SetCommLine(std::move(owned));
  door.utf8Caller = utf8;
  std::size_t allocationsBefore = g_allocations;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) ShowMenuScreen();
  std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  Figures f{static_cast<double>(line->bytes_) / count, took.count() / count,
            static_cast<double>(g_allocations - allocationsBefore) / count};
  SetCommLine(nullptr);
  return f;
}

}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench_utf8_output LISTFILE [SCREENS]\n", stderr);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  try {
    DoorInitDefaults();
    door.localMode = false;
    door.ansiOn = true;
    door.statusLineOn = false;
    ConSetWindow(1, 1, 80, 24);
    settings.dataFileName = argv[1];
    Screens(false, 10);  // warm up
    Figures cp437 = Screens(false, count);
    Figures utf8 = Screens(true, count);
    std::printf(
        "utf8_output: code page 437 caller: %.0f bytes, %.1f us, %.1f allocations a screen\n",
        cp437.bytes, cp437.microseconds, cp437.allocations);
    std::printf(
        "utf8_output: UTF-8 caller (/U):    %.0f bytes, %.1f us, %.1f allocations a screen\n",
        utf8.bytes, utf8.microseconds, utf8.allocations);
    std::printf(
        "FIGURE: allocations /U adds to a first screen = %.1f [0] | first screen without /U = %.1f "
        "us [-] | with /U = %.1f us [-]\n",
        utf8.allocations - cp437.allocations, cp437.microseconds, utf8.microseconds);
    return utf8.allocations > cp437.allocations ? 1 : 0;
  } catch (const ProgramEnd& end) {
    return RunExitProcedure(end.code);
  }
}
