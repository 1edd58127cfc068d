// The floor under a door that sits in a key wait: what any program must do
// to wait for a key on the caller's line and still keep a display of minutes
// current, one poll that sleeps a minute at a time. Runs on standard
// input/output like a door with /S; ends when a key or the end of the line
// arrives. bench/key_wait.sh runs it beside the door.
#include <poll.h>
#include <unistd.h>

int main() {
  for (;;) {
    pollfd key{STDIN_FILENO, POLLIN, 0};
    if (poll(&key, 1, 60000) != 0) return 0;
  }
}
