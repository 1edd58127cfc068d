// The floor under a door's start: a program that writes one byte to the
// caller's line (standard output) as soon as it runs, then ends. Built like
// the door, so bench/startup.sh's difference is what the door does before
// its first byte beyond starting a program at all.
#include <unistd.h>

int main() {
  return write(STDOUT_FILENO, "x", 1) == 1 ? 0 : 1;
}
