// The hub's routes, as the HTTP server hands them whole requests.
//
// GET and HEAD of the wall's forms (the doors' list, the page, the JSON's
// first page, the feed) and of the page's files answer what was published
// last, from responses each server thread builds once per wall (with its
// entity tag), or 304 when If-None-Match names that tag; a page of the JSON
// further back comes from the newest one-liners kept in memory, or from
// the database beyond them. The event stream is handed to the
// EventStreams. /healthz asks the database, /metrics the figures. POST
// takes a one-liner: DecidePost (post_decision.h) says what to do next and
// the service does it, the slow ones elsewhere while the request waits
// suspended, holding no thread: the password check on the pool of slow
// checks, the store on the writer.
#pragma once

#include <sys/types.h>

#include <string>

#include "hub/edge/credentials.h"
#include "hub/edge/event_streams.h"
#include "hub/edge/login_guard.h"
#include "hub/edge/metrics.h"
#include "hub/edge/post_writer.h"
#include "hub/edge/reader_pool.h"
#include "hub/edge/slow_checks.h"
#include "hub/edge/wall_board.h"
#include "hub/logic/http_reply.h"

struct HttpRequest;

// The parts the routes use, each owned by serve.
struct ServiceParts {
  ReaderPool& readers;
  WallBoard& board;
  CredentialVerifier& verifier;
  SlowChecks& checks;
  LoginGuard& guard;
  PostWriter& writer;
  EventStreams& events;
  HubMetrics& metrics;
};

// The database file serve opened, for /healthz: its path, and the file it
// named then.
struct DatabaseIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

class HubService {
 public:
  HubService(ServiceParts parts, RateLimits limits, int maxEntries, DatabaseIdentity database);

  // A whole request: answered, or suspended until a job resumes it (it then
  // comes here again).
  void Handle(HttpRequest& request);
  // The server stops: the event streams end.
  void Stopping();

 private:
  void ServeJson(HttpRequest& request);
  void ServeHealth(HttpRequest& request);
  void ServeMetrics(HttpRequest& request);
  void TakePost(HttpRequest& request);

  ServiceParts p_;
  RateLimits limits_;
  int maxEntries_;
  DatabaseIdentity database_;
};
