// The HTTP server: libmicrohttpd in its epoll mode with a pool of event
// loops, so a client that is slow to send or to read holds a connection and
// a little memory, never a thread.
//
// Its bounds, from the hub's options: connections in all (beyond
// maxConnections a request is answered 503 and its connection closed; a
// little further the library closes new ones at once), connections per
// client address (beyond it a new one is closed at once; trusted proxies
// are exempt, their clients are told apart per request), an idle timeout
// (also for a client that stops sending or reading), memory per connection
// (which bounds a request's head), and a deadline: a request must have
// arrived whole within three times the timeout of its connection's last
// answer (or opening), or the connection is shut.
//
// Every request's head passes DecideHead (request_head.h) before its body
// is read; a refusal there ends the connection after the answer. A routed
// request is handed to the HubService once it is whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hub/edge/http_request.h"
#include "hub/logic/client_address.h"

struct MHD_Daemon;
struct MHD_Connection;
class HubService;
class HubMetrics;

struct HttpSettings {
  int threads = 4;
  int timeoutSeconds = 5;
  int maxConnections = 10000;
  int maxConnectionsPerAddress = 128;  // 0: no limit
  std::vector<AddressRange> trustedProxies;
};

struct ConnectionRecord;

class HttpServer {
 public:
  // metrics may be null.
  HttpServer(HttpSettings settings, HubService& service, HubMetrics* metrics = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves on the listening socket (which it then owns); false with the
  // reason when the library cannot start.
  bool Start(int listenFd, bool v6, std::string& error);
  // Takes no new connections, lets the requests under way finish (at most
  // the deadline), then closes every connection.
  void Stop();

  bool Draining() const { return draining_.load(std::memory_order_relaxed); }

  // The library's callbacks.
  int OnAcceptPolicy(const void* address, unsigned length);
  void OnConnection(MHD_Connection* connection, void** socketContext, int code);
  int OnAccess(MHD_Connection* connection, const char* url, const char* method,
               const char* uploadData, std::size_t* uploadSize, void** requestContext);
  void OnCompleted(void** requestContext);

 private:
  int Begin(HttpRequest* request, const char* url, const char* method);
  void Sweep();  // shuts the connections past their deadline
  std::int64_t NowMs() const;

  HttpSettings settings_;
  HubService& service_;
  HubMetrics* metrics_;
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  std::atomic<bool> draining_{false};
  std::atomic<int> underWay_{0};
  std::atomic<int> open_{0};

  std::mutex mu_;  // the records and the counts per address
  std::set<ConnectionRecord*> records_;
  std::unordered_map<std::string, int> perAddress_;
  std::condition_variable sweepWake_;
  bool stopSweeping_ = false;
  std::thread sweeper_;
};
