// The one thread that writes posts, and the one that keeps the served wall.
//
// Requests hand their post over with a function to call with the result;
// the writer takes every post waiting at that moment into one transaction,
// commits it (one sync to disk for all of them), renders and publishes the
// new wall, and only then calls each post's function. So an answer of
// "stored" always means committed and on the wall, and 50 BBSes posting at
// once cost one commit, not 50. While idle it asks SQLite's data_version
// every 100 ms, so a change made by another process (a removal from the
// command line) is on the wall within that time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hub/edge/store.h"
#include "hub/edge/wall_board.h"

struct WriteResult {
  bool committed = false;  // false: the batch failed, nothing of it was stored
  PostOutcome outcome;
  std::string failure;  // SQLite's reason when !committed
};

class PostWriter {
 public:
  // Renders the wall of maxEntries into board now, then starts the thread.
  // Throws StoreFailure when the first wall cannot be read.
  PostWriter(HubStore& store, RateLimits limits, std::function<std::int64_t()> nowMs,
             WallBoard& board, int maxEntries);
  ~PostWriter();
  PostWriter(const PostWriter&) = delete;
  PostWriter& operator=(const PostWriter&) = delete;

  // done runs on the writer thread once the post is committed or refused.
  void Submit(PendingPost post, std::function<void(WriteResult)> done);
  // Blocks until then.
  WriteResult SubmitAndWait(PendingPost post);

  // Writes what is queued, then ends the thread. Submit must not be called after.
  void Stop();

  std::uint64_t Renders() const;

 private:
  struct Item {
    PendingPost post;
    std::function<void(WriteResult)> done;
  };
  void Run();
  void Render();  // on the writer thread (or before it starts)

  HubStore& store_;
  RateLimits limits_;
  std::function<std::int64_t()> nowMs_;
  WallBoard& board_;
  int maxEntries_;
  std::int64_t dataVersion_ = 0;
  std::string lastTag_;
  std::uint64_t renders_ = 0;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
};
