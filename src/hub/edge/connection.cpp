/*
 * Puts a buffered stream over a socket, doing its waiting in poll and its transfers with
 * non-blocking recv and send. StartRequest must come before the reads of each request, as it sets
 * the deadline they are held to. Reads are served from in_, refilled when empty; writes collect in
 * out_ until Flush. A failure sets spent_ for reading or writeFailed_ for writing, and neither is
 * ever cleared.
 */
#include "hub/edge/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Output that would grow past this is flushed first; a single larger piece is still held whole.
constexpr std::size_t kOutputHoldBytes = std::size_t{64} * 1024;

// For a family other than IPv4 or IPv6 the ip becomes empty and the port keeps its value.
void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

}  // namespace

// The deadline starts out already reached, so a wait for input fails until StartRequest is called.
BoundedConnection::BoundedConnection(int fd, ConnectionLimits limits)
    : fd_(fd), limits_(limits), deadline_(std::chrono::steady_clock::now()) {}

void BoundedConnection::StartRequest() {
  // in_ is left alone: bytes of this request that arrived with the previous one are still there.
  used_ = 0;
  deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.requestDeadlineMs);
}

int BoundedConnection::WaitMs() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline_ - std::chrono::steady_clock::now())
                  .count();
  // Must not return a negative number, which poll takes as waiting without end. With a timeout of
  // 5000, 2000 ms left gives 2000 and 9000 left gives 5000.
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, limits_.timeoutMs));
}

bool BoundedConnection::WaitFor(short events) const {
  pollfd p{fd_, events, 0};
  int waitMs = WaitMs();
  if (waitMs <= 0) return false;
  while (true) {
    int n = ::poll(&p, 1, waitMs);
    // A hang-up or error counts as ready, so that recv gets to report it.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool BoundedConnection::is_readable() const {
  return HasBufferedInput() || (!spent_ && WaitFor(POLLIN));
}

bool BoundedConnection::is_writable() const {
  if (writeFailed_) return false;
  // A write waits the timeout, not the request's deadline: the answer to a
  // request that took long to process is still owed.
  pollfd p{fd_, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, limits_.timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLOUT);
}

ssize_t BoundedConnection::read(char* ptr, size_t size) {
  if (spent_) return -1;
  if (used_ >= limits_.requestBytes) {
    spent_ = true;
    return -1;
  }
  // Cuts the read to the remaining budget: with 24576 allowed and 24000 used, at most 576 bytes
  // are handed out.
  size = std::min(size, limits_.requestBytes - used_);
  while (!HasBufferedInput()) {
    if (!out_.empty() && !Flush()) return -1;
    if (!WaitFor(POLLIN)) {
      spent_ = true;
      return -1;
    }
    // Readiness may have passed since the poll; the call then gives EAGAIN and the loop waits
    // again.
    ssize_t n = ::recv(fd_, in_, sizeof in_, MSG_DONTWAIT);
    if (n > 0) {
      inStart_ = 0;
      inEnd_ = static_cast<std::size_t>(n);
    } else if (n == 0) {
      spent_ = true;  // the client closed its side
      return 0;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      spent_ = true;
      return -1;
    }
  }
  std::size_t take = std::min(size, inEnd_ - inStart_);
  std::memcpy(ptr, in_ + inStart_, take);
  inStart_ += take;
  // Counts bytes handed out, not received, so buffered bytes of a next request are charged to that
  // one.
  used_ += take;
  return static_cast<ssize_t>(take);
}

ssize_t BoundedConnection::write(const char* ptr, size_t size) {
  if (writeFailed_) return -1;
  if (out_.size() + size > kOutputHoldBytes && !Flush()) return -1;
  out_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

bool BoundedConnection::Flush() {
  if (writeFailed_) return false;
  std::size_t sent = 0;
  while (sent < out_.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A write waits the timeout, not the request's deadline.
      pollfd p{fd_, POLLOUT, 0};
      int r;
      do {
        r = ::poll(&p, 1, limits_.timeoutMs);
      } while (r < 0 && errno == EINTR);
      if (r > 0 && (p.revents & POLLOUT)) continue;
    }
    // Unsent output is dropped, and later writes fail at once.
    writeFailed_ = true;
    out_.clear();
    return false;
  }
  out_.clear();
  return true;
}

void BoundedConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

void BoundedConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}
