// What the local console's foreground test costs against the paint it comes
// before. The console asks the terminal for its foreground process group
// (one tcgetpgrp) before every paint that has something to write, and not
// at all when a wait changes nothing; this measures that system call and a
// typical paint (one changed cell, as the spinner and the minutes field make)
// written to a pseudo-terminal whose far side is read as it comes.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "pure/screen_model.h"
#include "pure/terminal_renderer.h"

namespace {

constexpr int kRounds = 20000;

double MicrosPer(std::chrono::steady_clock::duration d, int n) {
  return std::chrono::duration<double, std::micro>(d).count() / n;
}

}  // namespace

int main() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
    }
  });

  ScreenModel model;
  ModelReset(model);
  Frame painted = FrameOf(model);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    model.cells[23 * ScreenModel::kCols + 59].ch = static_cast<std::uint8_t>("|/-\\"[i % 4]);
    Frame next = FrameOf(model);
    std::string out = RenderFrame(&painted, next, TermSize{});
    if (write(slave, out.data(), out.size()) < 0) return 1;
    painted = next;
  }
  double paint = MicrosPer(std::chrono::steady_clock::now() - start, kRounds);

  pid_t sink = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) sink ^= tcgetpgrp(slave);
  double check = MicrosPer(std::chrono::steady_clock::now() - start, kRounds);
  done = true;
  reader.join();

  std::printf(
      "one-cell paint (render and write): %.2f us; foreground test: %.2f us (%d rounds, %d)\n",
      paint, check, kRounds, sink == 12345 ? 1 : 0);
  std::printf(
      "FIGURE: foreground test before a paint = %.2f us, %.1f%% of a one-cell paint [< 10%%]\n",
      check, 100.0 * check / paint);
  return 0;
}
