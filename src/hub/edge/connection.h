// One client connection as the HTTP library reads and writes it, with the
// bounds that keep a slow, stalled or greedy client to its own connection:
//
// - every wait for the socket ends after the timeout (reading and writing);
// - a whole request, head and body, must arrive within its deadline, so a
//   client that trickles a byte at a time cannot keep a thread for ever;
// - a request may use only so many bytes in all (a bound on the header
//   lines, which the library counts only one at a time, and on a chunked
//   body, which it does not count at all).
// A request that runs over a bound fails; the connection then ends.
//
// Output is gathered and sent when the response is done or before the next
// wait for input, so a response goes out in one piece (no small-packet delays
// on keep-alive connections) and a "100 Continue" still reaches the client
// before the body is awaited.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

struct ConnectionLimits {
  int timeoutMs = 5000;
  int requestDeadlineMs = 15000;
  std::size_t requestBytes = 24 * 1024;
};

class BoundedConnection final : public httplib::Stream {
 public:
  BoundedConnection(int fd, ConnectionLimits limits);

  // A new request begins: its deadline and byte budget start now.
  void StartRequest();
  // Bytes of a next request already read from the socket.
  bool HasBufferedInput() const { return inStart_ < inEnd_; }
  // A bound was hit or the socket failed: no further request on it. (The
  // answer to the request that hit a read bound may still be written.)
  bool Spent() const { return spent_ || writeFailed_; }
  // Sends the gathered output; false when the client does not take it.
  bool Flush();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Milliseconds to wait now: the timeout, cut to what is left of the deadline.
  int WaitMs() const;
  bool WaitFor(short events) const;

  int fd_;
  ConnectionLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t used_ = 0;
  bool spent_ = false;        // no more reading
  bool writeFailed_ = false;  // no more writing
  char in_[4096];
  std::size_t inStart_ = 0, inEnd_ = 0;
  std::string out_;
};
