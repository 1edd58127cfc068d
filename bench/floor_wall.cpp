// The floor under a first screen drawn from a long list: a program that reads
// the whole list file (its one argument) in 64 KB blocks, as anything that
// looks at every byte of it must, then writes a first screen of the door's
// size to the caller's line (standard output) in one write, ending in the
// menu's words that bench/wall.sh waits for. Built like the door.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kRows = 22;
constexpr std::size_t kRow = 80;
constexpr char kMenu[] = "\x1b[23;1H(A)dd Oneliner, (Q)uit / [ENTER] Quit";

char block[kBlock];
char screen[kRows * kRow + sizeof kMenu];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  while (read(fd, block, kBlock) > 0) {
  }
  close(fd);
  std::size_t n = 0;
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c + 2 < kRow; ++c) screen[n++] = static_cast<char>('a' + (r + c) % 26);
    screen[n++] = '\r';
    screen[n++] = '\n';
  }
  for (char c : kMenu)
    if (c != '\0') screen[n++] = c;
  return write(STDOUT_FILENO, screen, n) == static_cast<ssize_t>(n) ? 0 : 1;
}
