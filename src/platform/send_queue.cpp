#include "platform/send_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <termios.h>

std::size_t SendQueueBytes(int fd, bool socket) {
  int queued = 0;
  if (ioctl(fd, socket ? SIOCOUTQ : TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}
