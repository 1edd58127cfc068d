// One request on its way through the hub, from its head to its answer, as
// the HTTP server hands it to the routes, and the one way to answer it.
#pragma once

#include <string>

#include "hub/logic/http_reply.h"
#include "hub/logic/post_decision.h"
#include "hub/logic/request_head.h"

struct MHD_Connection;
struct MHD_Response;
class HubMetrics;

struct HttpRequest {
  MHD_Connection* connection = nullptr;
  std::string query;   // of the request's target, as sent (after the "?")
  bool begun = false;  // its head has been judged
  bool routed = false;
  Route route = Route::kWall;
  Method method = Method::kOther;
  HubMetrics* metrics = nullptr;  // where its answer is counted, if anywhere
  std::string client;             // its address, after X-Forwarded-For
  std::string body;
  bool answered = false;
  bool tooLarge = false;  // a chunked body ran over 4096 bytes
  bool closing = false;   // the server is stopping: the answer ends the connection
  // The post's way (hub_service.cpp).
  PostFacts facts;
  std::string storedHash;  // the account's, once looked up
};

// Queues the answer: the reason as a text/plain body with its line end, the
// reply's headers, and Connection: close when the reply or the server says so.
void ReplyTo(HttpRequest& request, const HttpReply& reply);
// Queues a response built elsewhere; every answer goes through here, and
// is counted here, before it is sent (so a client that asks for the figures
// next finds it counted).
void QueueResponse(HttpRequest& request, int status, MHD_Response* response);
