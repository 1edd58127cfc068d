// The one thread that writes posts. Requests hand their post over and wait;
// the writer takes every post waiting at that moment into one transaction,
// commits it (one sync to disk for all of them), and only then answers each.
// So an answer of "stored" always means committed, and 50 BBSes posting at
// once cost one commit, not 50.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "hub/edge/store.h"

struct WriteResult {
  bool committed = false;  // false: the batch failed, nothing of it was stored
  PostOutcome outcome;
  std::string failure;  // SQLite's reason when !committed
};

class PostWriter {
 public:
  // afterCommit runs on the writer thread after each commit that stored
  // something, before the waiting requests are answered.
  PostWriter(HubStore& store, RateLimits limits, std::function<std::int64_t()> nowMs,
             std::function<void()> afterCommit);
  ~PostWriter();
  PostWriter(const PostWriter&) = delete;
  PostWriter& operator=(const PostWriter&) = delete;

  // Blocks until the post is committed or refused.
  WriteResult Submit(PendingPost post);

  // Writes what is queued, then ends the thread. Submit must not be called after.
  void Stop();

 private:
  struct Item {
    PendingPost post;
    std::promise<WriteResult> result;
  };
  void Run();

  HubStore& store_;
  RateLimits limits_;
  std::function<std::int64_t()> nowMs_;
  std::function<void()> afterCommit_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
};
