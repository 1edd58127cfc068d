/*
 * Resolves the host, tries the addresses found in turn until one can be bound and listened on, and
 * reads back the port that socket got; a separate call lifts the process's limit on open files.
 */
#include "hub/edge/listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Room for bursts of many BBSes calling at the same moment.
constexpr int kListenQueue = 1024;
}  // namespace

int OpenListenSocket(const ListenAddress& address, int& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(address.port);
  int rc = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    error = ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  int err = 0;
  // A failed address leaves fd at -1, which keeps the loop going. Only the last failure's reason
  // is kept for the caller.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // SO_REUSEADDR allows a restart while old connections linger; no
    // SO_REUSEPORT, which would let a second hub take half the requests.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, kListenQueue) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = err ? std::strerror(err) : "the address cannot be used";
    return -1;
  }
  // Asked of the socket itself, since with port 0 only the system knows the number; it comes in
  // network byte order.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
  } else {
    port = ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  }
  return fd;
}

long RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // -1 means no limit, or above that it could not be read. If raising fails, the old soft limit is
  // returned.
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}
