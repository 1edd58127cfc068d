#include "hub/edge/event_streams.h"

#include <microhttpd.h>

#include <algorithm>
#include <vector>

#include "hub/edge/http_request.h"
#include "hub/edge/metrics.h"

struct EventStreams::Stream {
  EventStreams* owner = nullptr;
  MHD_Connection* connection = nullptr;
  std::uint64_t sentGeneration = 0;  // of the board: what the client has
  bool suspended = false;
  bool heartbeatDue = false;
  bool first = true;
  std::string pending;  // due, not yet handed to the library
  std::size_t taken = 0;
};

namespace {

// Small, so a slow client holds little; the reader is asked again for more.
constexpr std::size_t kBlock = 4096;
// A client whose connection broke tries again after this.
constexpr const char* kRetry = "retry: 3000\n";

std::string WithoutQuotes(std::string_view tag) {
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
    tag = tag.substr(1, tag.size() - 2);
  return std::string(tag);
}

}  // namespace

EventStreams::EventStreams(WallBoard& board, HubMetrics* metrics,
                           std::chrono::milliseconds heartbeat)
    : board_(board), metrics_(metrics), heartbeat_(heartbeat) {
  beater_ = std::thread([this] { Beat(); });
}

EventStreams::~EventStreams() {
  {
    std::lock_guard lock(mu_);
    stopBeating_ = true;
  }
  beatWake_.notify_all();
  if (beater_.joinable()) beater_.join();
}

void EventStreams::Beat() {
  std::unique_lock lock(mu_);
  while (!stopBeating_) {
    beatWake_.wait_for(lock, heartbeat_);
    if (stopBeating_) break;
    std::vector<MHD_Connection*> resumed = TakeSuspended(true);
    lock.unlock();
    for (MHD_Connection* c : resumed) MHD_resume_connection(c);
    lock.lock();
  }
}

std::vector<MHD_Connection*> EventStreams::TakeSuspended(bool heartbeat) {
  std::vector<MHD_Connection*> out;
  for (Stream* s : streams_) {
    if (heartbeat) s->heartbeatDue = true;
    // Only a connection the reader suspended (under this lock) is resumed,
    // once: while suspended the library neither serves nor closes it, so
    // it is still there when resumed after the lock is let go.
    if (s->suspended) {
      s->suspended = false;
      out.push_back(s->connection);
    }
  }
  return out;
}

void EventStreams::Wake() {
  std::vector<MHD_Connection*> resumed;
  {
    std::lock_guard lock(mu_);
    resumed = TakeSuspended(false);
  }
  for (MHD_Connection* c : resumed) MHD_resume_connection(c);
}

void EventStreams::CloseAll() {
  std::vector<MHD_Connection*> resumed;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    resumed = TakeSuspended(false);
  }
  for (MHD_Connection* c : resumed) MHD_resume_connection(c);
}

int EventStreams::Clients() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(streams_.size());
}

std::string EventStreams::Due(Stream& s) {
  std::string due;
  if (s.first) {
    due = kRetry;
    s.first = false;
  }
  std::uint64_t generation = board_.Generation();
  if (generation != s.sentGeneration) {
    std::shared_ptr<const RenderedWall> wall = board_.Current();
    s.sentGeneration = generation;
    due += "id: " + WithoutQuotes(wall->Xml().entityTag) +
           "\nevent: wall\ndata: " + wall->EventData() + "\n\n";
    s.heartbeatDue = false;
  } else if (s.heartbeatDue) {
    due += ": still here\n\n";
    s.heartbeatDue = false;
  }
  return due;
}

ssize_t EventStreams::Read(void* cls, std::uint64_t /*pos*/, char* buffer, std::size_t max) {
  auto* s = static_cast<Stream*>(cls);
  EventStreams& self = *s->owner;
  std::lock_guard lock(self.mu_);
  if (s->taken == s->pending.size()) {
    if (self.closing_) return MHD_CONTENT_READER_END_OF_STREAM;
    s->pending = self.Due(*s);
    s->taken = 0;
    if (s->pending.empty()) {
      // Nothing to send: no thread waits for it.
      s->suspended = true;
      MHD_suspend_connection(s->connection);
      return 0;
    }
  }
  std::size_t n = std::min(max, s->pending.size() - s->taken);
  std::copy_n(s->pending.data() + s->taken, n, buffer);
  s->taken += n;
  return static_cast<ssize_t>(n);
}

void EventStreams::Free(void* cls) {
  auto* s = static_cast<Stream*>(cls);
  EventStreams& self = *s->owner;
  {
    std::lock_guard lock(self.mu_);
    self.streams_.erase(s);
  }
  if (self.metrics_) self.metrics_->AddEventClients(-1);
  delete s;
}

void EventStreams::Open(HttpRequest& request, std::optional<std::string_view> lastEventId) {
  auto* s = new Stream;
  s->owner = this;
  s->connection = request.connection;
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      delete s;
      ReplyTo(request, HttpReply{503, "the hub is stopping", {{"Retry-After", "5"}}, true});
      return;
    }
    // A reconnection that has the wall as it is now gets no first event.
    std::uint64_t generation = board_.Generation();
    if (lastEventId && *lastEventId == WithoutQuotes(board_.Current()->Xml().entityTag))
      s->sentGeneration = generation;
    streams_.insert(s);
  }
  if (metrics_) metrics_->AddEventClients(1);
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kBlock, &EventStreams::Read, s, &Free);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
  // A reverse proxy (nginx) passes each event on at once.
  MHD_add_response_header(response, "X-Accel-Buffering", "no");
  MHD_add_response_header(response, MHD_HTTP_HEADER_X_CONTENT_TYPE_OPTIONS, "nosniff");
  QueueResponse(request, 200, response);
  MHD_destroy_response(response);
}
