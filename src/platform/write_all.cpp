/*
 * Writes from a view that shrinks by each partial write, until it is empty or an error ends the
 * loop.
 */
#include "platform/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, std::string_view bytes, int stallMs) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return ENOSPC;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      // Each stall gets the full stallMs afresh, so the whole call can last longer.
      if (stallMs > 0 && ::poll(&p, 1, stallMs) > 0) continue;
      return EAGAIN;
    }
    return err;
  }
  return 0;
}
