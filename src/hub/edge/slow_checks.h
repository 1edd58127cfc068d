// The password checks that take a slow hash, on a few threads of their own,
// so a request waiting for one holds no thread of the HTTP server, and a
// flood of them cannot make the server's threads wait (they run at a lower
// priority, so hashing never takes the processor from them). The queue in front
// is bounded: when it is full, TrySubmit says so at once (the request is
// answered 503), instead of queueing work the server cannot do in time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SlowChecks {
 public:
  SlowChecks(int threads, std::size_t queueLimit);
  ~SlowChecks();  // finishes the queued jobs, then ends the threads
  SlowChecks(const SlowChecks&) = delete;
  SlowChecks& operator=(const SlowChecks&) = delete;

  // Runs job on a pool thread; false (and job not kept) when the queue is full.
  bool TrySubmit(std::function<void()> job);

 private:
  void Run();

  std::size_t queueLimit_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
