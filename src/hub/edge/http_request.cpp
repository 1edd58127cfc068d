#include "hub/edge/http_request.h"

#include <microhttpd.h>

#include "hub/edge/metrics.h"

namespace {
constexpr const char* kTextType = "text/plain; charset=utf-8";
}  // namespace

void ReplyTo(HttpRequest& request, const HttpReply& reply) {
  request.answered = true;
  std::string body = reply.reason + "\n";
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kTextType);
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_add_response_header(response, MHD_HTTP_HEADER_X_CONTENT_TYPE_OPTIONS, "nosniff");
  if (reply.close || request.closing)
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  QueueResponse(request, reply.status, response);
  MHD_destroy_response(response);
}

void QueueResponse(HttpRequest& request, int status, MHD_Response* response) {
  request.answered = true;
  if (request.metrics)
    request.metrics->CountRequest(
        request.routed ? std::optional<Route>(request.route) : std::nullopt, status);
  MHD_queue_response(request.connection, static_cast<unsigned>(status), response);
}
