/*
 * Gathers posts from many request threads into batches for one writer thread. Submit queues a post
 * with a promise and blocks on its future; Run takes a batch under the lock, stores it with the
 * lock released, and then fulfils the promises. New posts can therefore queue up during a commit
 * and form the next batch.
 */
#include "hub/edge/post_writer.h"

#include <vector>

namespace {
// Posts in one transaction at most, so one batch cannot hold the others long.
constexpr std::size_t kMaxBatch = 512;
}  // namespace

// The thread starts inside the initializer list. It is the last member declared, so the queue,
// mutex and callbacks exist before Run touches them.
PostWriter::PostWriter(HubStore& store, RateLimits limits, std::function<std::int64_t()> nowMs,
                       std::function<void()> afterCommit)
    : store_(store),
      limits_(limits),
      nowMs_(std::move(nowMs)),
      afterCommit_(std::move(afterCommit)),
      thread_([this] { Run(); }) {}

PostWriter::~PostWriter() {
  Stop();
}

WriteResult PostWriter::Submit(PendingPost post) {
  std::future<WriteResult> future;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Item{std::move(post), {}});
    // Taken under the lock, because afterwards the writer may move the item out of the queue.
    future = queue_.back().result.get_future();
  }
  wake_.notify_one();
  return future.get();
}

void PostWriter::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PostWriter::Run() {
  std::vector<Item> batch;
  std::vector<PendingPost> posts;
  while (true) {
    batch.clear();
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to write
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    posts.clear();
    for (Item& item : batch) posts.push_back(std::move(item.post));
    std::vector<PostOutcome> outcomes;
    std::string failure;
    try {
      outcomes = store_.StorePosts(posts, limits_, nowMs_());
    } catch (const StoreFailure& e) {
      failure = e.what();
    }
    bool stored = false;
    for (const PostOutcome& o : outcomes) stored = stored || o.verdict == PostVerdict::Stored;
    if (stored && afterCommit_) {
      // Stored is stored: a failure after the commit must not fail the posts.
      try {
        afterCommit_();
      } catch (const std::exception&) {
      }
    }
    // Outcomes stand in the order of the posts, so the index pairs them with their promises. After
    // a failure the list is empty and is not read.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      WriteResult r;
      r.committed = failure.empty();
      if (r.committed) r.outcome = outcomes[i];
      r.failure = failure;
      batch[i].result.set_value(std::move(r));
    }
  }
}
