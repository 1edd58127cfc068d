// Server-Sent Events at /api/events: each client is sent the page's update
// event ("event: wall", the page's one-liners as JSON, its id the wall's
// entity tag, as the doors' list has it) when it connects and after every change of the wall, and a
// comment line every 15 seconds so that proxies keep the connection open
// and a client that has gone is noticed.
//
// A stream holds no thread: its response's reader hands the library what is
// due and, when nothing is, suspends the connection; a publication of the
// wall, the heartbeat or the end resumes it. Streams count against the
// server's connection limits like any other connection. A client that sent
// Last-Event-ID with the wall's current tag (a reconnection) gets no first
// event. Coalescing comes for free: a stream sends the wall as it is when
// the connection can take more, never a backlog.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hub/edge/wall_board.h"

struct HttpRequest;
struct MHD_Connection;
class HubMetrics;

class EventStreams {
 public:
  EventStreams(WallBoard& board, HubMetrics* metrics,
               std::chrono::milliseconds heartbeat = std::chrono::seconds(15));
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Answers the request with a stream (503 once closing).
  void Open(HttpRequest& request, std::optional<std::string_view> lastEventId);
  // The wall changed: every stream sends it.
  void Wake();
  // The server stops: every stream ends, and new ones are refused.
  void CloseAll();
  int Clients() const;

  struct Stream;

 private:
  static ssize_t Read(void* cls, std::uint64_t pos, char* buffer, std::size_t max);
  static void Free(void* cls);
  // The bytes due on a stream, "" for none (under mu_).
  std::string Due(Stream& stream);
  // Under mu_: the suspended streams' connections, to resume once it is let go.
  std::vector<MHD_Connection*> TakeSuspended(bool heartbeat);
  void Beat();

  WallBoard& board_;
  HubMetrics* metrics_;
  std::chrono::milliseconds heartbeat_;
  mutable std::mutex mu_;
  std::set<Stream*> streams_;
  bool closing_ = false;
  std::condition_variable beatWake_;
  bool stopBeating_ = false;
  std::thread beater_;
};
