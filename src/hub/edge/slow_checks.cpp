/*
 * Workers take jobs from one bounded queue under mu_ and run them with the lock released.
 * stopping_ shares that lock: once it is set, a worker leaves when the queue is empty, so the
 * destructor's joins wait for what was queued.
 */
#include "hub/edge/slow_checks.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {
// Hashing yields the processor to the threads that serve the connections.
constexpr int kNiceness = 10;
}  // namespace

SlowChecks::SlowChecks(int threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

SlowChecks::~SlowChecks() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool SlowChecks::TrySubmit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Running jobs do not count: 4 threads and a limit of 64 allow 68.
    if (stopping_ || queue_.size() >= queueLimit_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void SlowChecks::Run() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}
