#include "platform/send_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <termios.h>

// Sockets answer SIOCOUTQ, terminals TIOCOUTQ: one request number for both.
static_assert(SIOCOUTQ == TIOCOUTQ);

[[gnu::hot]] std::size_t SendQueueBytes(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}
