// The floor under a door at the menu: what any program must do to turn a
// spinner on the caller's line, one 17-byte frame (two cursor moves and the
// frame character, as the door sends) and one poll for a key per 40 ms
// frame. Runs on standard input/output like a door with /S; ends when a key
// or the end of the line arrives. bench/menu.sh runs it beside the door.
#include <poll.h>
#include <unistd.h>

int main() {
  static const char kFrames[4] = {'\xB3', '/', '\xC4', '\\'};
  char frame[] = "\x1b[23;60H\x1b[23;60H?";
  static_assert(sizeof frame - 1 == 17);
  for (int i = 0;; i = (i + 1) % 4) {
    frame[16] = kFrames[i];
    if (write(STDOUT_FILENO, frame, 17) != 17) return 1;
    pollfd key{STDIN_FILENO, POLLIN, 0};
    if (poll(&key, 1, 40) != 0) return 0;
  }
}
