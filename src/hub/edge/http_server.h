// The HTTP server: the library's request handling over bounded connections
// (see connection.h), with keep-alive that gives way when the server stops.
//
// Connections are served by a fixed pool of threads, one connection per
// thread at a time; a connection that idles between requests is closed
// after the timeout, and at once when the server stops, so stopping waits
// only for requests already under way.
#pragma once

#include <httplib.h>

#include "hub/edge/connection.h"

struct HttpSettings {
  ConnectionLimits connection;
  int threads = 64;
  std::size_t requestsPerConnection = 100;
};

// Called from a handler: the connection ends after this response (its
// request left bytes unread, so no further request can be told apart).
void CloseConnectionAfterResponse();

class HubHttpServer : public httplib::Server {
 public:
  explicit HubHttpServer(HttpSettings settings);

  // After binding: a connection queue for bursts of many BBSes at once. The
  // library listens with a queue of 5, which drops connections when 50
  // doors call at the same moment.
  bool WidenListenQueue();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Waits for the first byte of a next request; false when there is none in
  // time or the server is stopping (a connection's first request is still
  // awaited then: the client was accepted and is owed an answer).
  bool AwaitRequest(BoundedConnection& connection, bool first);

  HttpSettings settings_;
};
