#include "hub/edge/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "hub/edge/hub_service.h"
#include "hub/edge/log.h"
#include "hub/edge/metrics.h"
#include "hub/logic/header_text.h"
#include "hub/logic/wall_query.h"

// What the server keeps of one open connection.
struct ConnectionRecord {
  int fd = -1;
  std::string peer;  // its address as text
  bool trustedPeer = false;
  bool overflow = false;  // opened beyond maxConnections: answered 503
  // When the request now arriving must be whole (ms on NowMs), 0 while one
  // is being answered.
  std::atomic<std::int64_t> deadlineMs{0};
};

namespace {

// Bounds a request's head too: one of about this size is answered 431.
constexpr std::size_t kMemoryPerConnection = 16 * 1024;
constexpr auto kSweepEvery = std::chrono::milliseconds(200);

std::string PeerText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  // One spelling per address (an IPv4 client of a dual-stack socket too).
  auto parsed = ParseIpAddress(text);
  return parsed ? FormatIpAddress(*parsed) : std::string(text);
}

ConnectionRecord* RecordOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionRecord*>(info->socket_context) : nullptr;
}

MHD_Result AcceptPolicy(void* cls, const sockaddr* address, socklen_t length) {
  return static_cast<HttpServer*>(cls)->OnAcceptPolicy(address, length) ? MHD_YES : MHD_NO;
}

void NotifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
  static_cast<HttpServer*>(cls)->OnConnection(connection, socketContext, code);
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* uploadData, std::size_t* uploadSize,
                  void** requestContext) {
  return static_cast<HttpServer*>(cls)->OnAccess(connection, url, method, uploadData, uploadSize,
                                                 requestContext)
             ? MHD_YES
             : MHD_NO;
}

// Called with the request's target as sent, before the library takes it
// apart: the request's record starts here, with the query kept whole.
void* UriLog(void* /*cls*/, const char* uri, MHD_Connection* connection) {
  auto* request = new HttpRequest;
  request->connection = connection;
  request->query = std::string(QueryOf(uri ? std::string_view(uri) : std::string_view()));
  return request;
}

void Completed(void* cls, MHD_Connection* /*connection*/, void** requestContext,
               MHD_RequestTerminationCode /*code*/) {
  static_cast<HttpServer*>(cls)->OnCompleted(requestContext);
}

struct HeaderGather {
  std::vector<HeaderLine> lines;
  std::vector<std::string_view> forwardedFor;
};

MHD_Result GatherHeader(void* cls, MHD_ValueKind /*kind*/, const char* key, std::size_t keySize,
                        const char* value, std::size_t valueSize) {
  auto* gather = static_cast<HeaderGather*>(cls);
  HeaderLine line{std::string_view(key, keySize),
                  value ? std::string_view(value, valueSize) : std::string_view()};
  gather->lines.push_back(line);
  if (EqualsNoCase(line.name, "X-Forwarded-For")) gather->forwardedFor.push_back(line.value);
  return MHD_YES;
}

}  // namespace

HttpServer::HttpServer(HttpSettings settings, HubService& service, HubMetrics* metrics)
    : settings_(std::move(settings)), service_(service), metrics_(metrics) {}

HttpServer::~HttpServer() {
  Stop();
}

std::int64_t HttpServer::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HttpServer::Start(int listenFd, bool v6, std::string& error) {
  listenFd_ = listenFd;
  // A little beyond maxConnections the library itself closes new ones; up
  // to there they are answered 503, so a client learns why.
  unsigned hardLimit = static_cast<unsigned>(settings_.maxConnections) +
                       static_cast<unsigned>(settings_.maxConnections) / 8 + 64;
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (v6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(
      flags, 0, AcceptPolicy, this, Access, this, MHD_OPTION_LISTEN_SOCKET, listenFd,
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(settings_.threads),
      MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(settings_.timeoutSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kMemoryPerConnection, MHD_OPTION_NOTIFY_COMPLETED, Completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, NotifyConnection, this, MHD_OPTION_URI_LOG_CALLBACK, UriLog,
      this, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (!daemon_) {
    error = "the HTTP library cannot start";
    return false;
  }
  sweeper_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stopSweeping_) {
      sweepWake_.wait_for(lock, kSweepEvery);
      if (stopSweeping_) break;
      lock.unlock();
      Sweep();
      lock.lock();
    }
  });
  return true;
}

void HttpServer::Sweep() {
  std::int64_t now = NowMs();
  // Under the lock: a record leaves before its socket is closed, so no
  // number here names another connection's socket.
  std::lock_guard lock(mu_);
  for (ConnectionRecord* r : records_) {
    std::int64_t deadline = r->deadlineMs.load(std::memory_order_relaxed);
    if (deadline == 0 || now < deadline) continue;
    r->deadlineMs.store(0, std::memory_order_relaxed);
    // The library sees the end of the stream and closes the connection.
    ::shutdown(r->fd, SHUT_RDWR);
  }
}

void HttpServer::Stop() {
  if (!daemon_) return;
  draining_ = true;
  // No new connections; those open finish the request under way.
  MHD_quiesce_daemon(daemon_);
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  // Requests that would never end by themselves (the event streams) end now.
  service_.Stopping();
  auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::seconds(3 * settings_.timeoutSeconds + 2);
  while (underWay_.load() > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(mu_);
    stopSweeping_ = true;
  }
  sweepWake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

int HttpServer::OnAcceptPolicy(const void* address, unsigned /*length*/) {
  if (settings_.maxConnectionsPerAddress == 0) return 1;
  std::string peer = PeerText(static_cast<const sockaddr*>(address));
  auto parsed = ParseIpAddress(peer);
  if (parsed && InAnyRange(settings_.trustedProxies, *parsed)) return 1;
  std::lock_guard lock(mu_);
  auto it = perAddress_.find(peer);
  return it == perAddress_.end() || it->second < settings_.maxConnectionsPerAddress;
}

void HttpServer::OnConnection(MHD_Connection* connection, void** socketContext, int code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* r = new ConnectionRecord;
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* address =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    r->fd = fd ? fd->connect_fd : -1;
    r->peer = address ? PeerText(address->client_addr) : "";
    auto parsed = ParseIpAddress(r->peer);
    r->trustedPeer = parsed && InAnyRange(settings_.trustedProxies, *parsed);
    r->overflow = open_.fetch_add(1) >= settings_.maxConnections;
    r->deadlineMs = NowMs() + 3000LL * settings_.timeoutSeconds;
    *socketContext = r;
    std::lock_guard lock(mu_);
    records_.insert(r);
    ++perAddress_[r->peer];
    return;
  }
  auto* r = static_cast<ConnectionRecord*>(*socketContext);
  if (!r) return;
  {
    std::lock_guard lock(mu_);
    records_.erase(r);
    auto it = perAddress_.find(r->peer);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
  }
  open_.fetch_sub(1);
  delete r;
  *socketContext = nullptr;
}

int HttpServer::Begin(HttpRequest* request, const char* url, const char* method) {
  MHD_Connection* connection = request->connection;
  request->begun = true;
  request->metrics = metrics_;
  request->closing = Draining();
  underWay_.fetch_add(1);
  ConnectionRecord* record = RecordOf(connection);
  HeaderGather gather;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, GatherHeader, &gather);
  std::string peer = record ? record->peer : "";
  request->client = record && record->trustedPeer
                        ? ClientAddress(peer, gather.forwardedFor, settings_.trustedProxies)
                        : peer;
  HeadVerdict head = DecideHead(method, url, gather.lines);
  request->method = head.method;
  if (record && record->overflow && !head.refusal.status) {
    head.route.reset();
    head.refusal = HttpReply{503,
                             "the hub has too many connections open; try again shortly",
                             {{"Retry-After", "5"}},
                             true};
  }
  if (!head.route) {
    if (head.refusal.status != 404 && head.refusal.status != 405)
      LogLine("refused a request from " + request->client + ": " +
              std::to_string(head.refusal.status) + " " + head.refusal.reason);
    ReplyTo(*request, head.refusal);
    return 1;
  }
  request->route = *head.route;
  request->routed = true;
  return 1;
}

int HttpServer::OnAccess(MHD_Connection* connection, const char* url, const char* method,
                         const char* uploadData, std::size_t* uploadSize, void** requestContext) {
  auto* request = static_cast<HttpRequest*>(*requestContext);
  if (!request) {
    // Not seen by UriLog (the library always calls it first): started here.
    request = new HttpRequest;
    request->connection = connection;
    *requestContext = request;
  }
  if (!request->begun) return Begin(request, url, method);
  if (*uploadSize > 0) {
    std::size_t size = *uploadSize;
    *uploadSize = 0;
    // A chunked body is counted here. The library takes no answer before the
    // body's end, so the rest is read and dropped (the deadline bounds it)
    // and the 413 goes out then.
    if (request->answered || request->tooLarge) return 1;
    if (request->body.size() + size > kMaxPostBodyBytes) {
      request->tooLarge = true;
      request->body.clear();
      return 1;
    }
    request->body.append(uploadData, size);
    return 1;
  }
  if (request->answered) return 1;
  if (request->tooLarge) {
    LogLine("refused a request from " + request->client +
            ": 413 the request body is larger than 4096 bytes");
    ReplyTo(*request, HttpReply{413, "the request body is larger than 4096 bytes", {}, true});
    return 1;
  }
  // Whole: from now on the answer is owed, however long it takes.
  if (ConnectionRecord* record = RecordOf(connection))
    record->deadlineMs.store(0, std::memory_order_relaxed);
  request->closing = Draining();
  service_.Handle(*request);
  return 1;
}

void HttpServer::OnCompleted(void** requestContext) {
  auto* request = static_cast<HttpRequest*>(*requestContext);
  if (!request) return;
  if (ConnectionRecord* record = RecordOf(request->connection))
    record->deadlineMs.store(NowMs() + 3000LL * settings_.timeoutSeconds,
                             std::memory_order_relaxed);
  // A request the library refused before its head was ours never began.
  if (request->begun) underWay_.fetch_sub(1);
  delete request;
  *requestContext = nullptr;
}
