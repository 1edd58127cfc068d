// The hub's routes, as the HTTP server hands them whole requests.
//
// GET and HEAD of the wall answer the wall published last, from responses
// each server thread builds once per wall (with its entity tag), or 304 when
// If-None-Match names that tag. POST takes a one-liner: DecidePost
// (post_decision.h) says what to do next and the service does it, the slow
// ones elsewhere while the request waits suspended, holding no thread:
// the password check on the pool of slow checks, the store on the writer.
#pragma once

#include "hub/edge/credentials.h"
#include "hub/edge/login_guard.h"
#include "hub/edge/post_writer.h"
#include "hub/edge/reader_pool.h"
#include "hub/edge/slow_checks.h"
#include "hub/edge/wall_board.h"
#include "hub/logic/http_reply.h"

struct HttpRequest;

class HubService {
 public:
  HubService(ReaderPool& readers, WallBoard& board, CredentialVerifier& verifier,
             SlowChecks& checks, LoginGuard& guard, PostWriter& writer, RateLimits limits);

  // A whole request: answered, or suspended until a job resumes it (it then
  // comes here again).
  void Handle(HttpRequest& request);

 private:
  void ServeWall(HttpRequest& request);
  void TakePost(HttpRequest& request);

  ReaderPool& readers_;
  WallBoard& board_;
  CredentialVerifier& verifier_;
  SlowChecks& checks_;
  LoginGuard& guard_;
  PostWriter& writer_;
  RateLimits limits_;
};
