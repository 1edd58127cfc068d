#include "hub/edge/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {
// How often an idle connection looks whether the server is stopping.
thread_local bool closeAfterResponse = false;

constexpr int kStopCheckMs = 100;
constexpr int kListenQueue = 1024;
constexpr int kDrainMs = 500;
constexpr std::size_t kDrainBytes = std::size_t{256} * 1024;

// Reads and drops input until the client closes, for a short while at most.
void DrainBriefly(int sock) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  char sink[4096];
  std::size_t total = 0;
  while (total < kDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return;
    pollfd p{sock, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    ssize_t got = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    total += static_cast<std::size_t>(got);
  }
}
}  // namespace

void CloseConnectionAfterResponse() {
  closeAfterResponse = true;
}

HubHttpServer::HubHttpServer(HttpSettings settings) : settings_(settings) {
  int threads = settings_.threads;
  new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  int seconds = settings_.connection.timeoutMs / 1000;
  set_read_timeout(seconds);
  set_write_timeout(seconds);
  set_keep_alive_timeout(seconds);
  set_keep_alive_max_count(settings_.requestsPerConnection);
  // The library's default also sets SO_REUSEPORT, which lets a second hub
  // bind the same port and silently take half the requests. SO_REUSEADDR
  // alone still allows a restart while old connections linger.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

bool HubHttpServer::WidenListenQueue() {
  socket_t sock = svr_sock_;
  return sock != INVALID_SOCKET && ::listen(sock, kListenQueue) == 0;
}

bool HubHttpServer::AwaitRequest(BoundedConnection& connection, bool first) {
  if (connection.HasBufferedInput()) return true;
  auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.connection.timeoutMs);
  while (true) {
    if (!first && svr_sock_ == INVALID_SOCKET) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{connection.socket(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kStopCheckMs)));
    if (n > 0) return true;  // data, or a hang-up the request read will see
    if (n < 0 && errno != EINTR) return false;
  }
}

bool HubHttpServer::process_and_close_socket(socket_t sock) {
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  BoundedConnection connection(sock, settings_.connection);
  bool ok = true;
  bool linger = false;
  for (std::size_t served = 0; served < settings_.requestsPerConnection; ++served) {
    if (!AwaitRequest(connection, served == 0)) break;
    bool last = served + 1 == settings_.requestsPerConnection || svr_sock_ == INVALID_SOCKET;
    bool closedByRequest = false;
    connection.StartRequest();
    closeAfterResponse = false;
    ok = process_request(connection, last, closedByRequest, [](httplib::Request&) {});
    if (!connection.Flush()) ok = false;
    if (!ok || closedByRequest || last || connection.Spent()) break;
    if (closeAfterResponse) {
      linger = true;
      break;
    }
  }
  if (linger || connection.Spent()) {
    // The client may still be sending what we refused to read; closing now
    // would reset the connection and could destroy the answer before the
    // client reads it. So end our side, and drain briefly what still comes.
    ::shutdown(sock, SHUT_WR);
    DrainBriefly(sock);
  } else {
    ::shutdown(sock, SHUT_RDWR);
  }
  ::close(sock);
  return ok;
}
