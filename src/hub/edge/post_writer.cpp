#include "hub/edge/post_writer.h"

#include <chrono>
#include <future>
#include <vector>

#include "hub/edge/log.h"
#include "hub/logic/wall_xml.h"

namespace {
// Posts in one transaction at most, so one batch cannot hold the others long.
constexpr std::size_t kMaxBatch = 512;
// How soon a change by another process shows on the wall.
constexpr auto kLookAgain = std::chrono::milliseconds(100);
}  // namespace

PostWriter::PostWriter(HubStore& store, RateLimits limits, std::function<std::int64_t()> nowMs,
                       WallBoard& board, int maxEntries)
    : store_(store),
      limits_(limits),
      nowMs_(std::move(nowMs)),
      board_(board),
      maxEntries_(maxEntries) {
  dataVersion_ = store_.DataVersion();
  Render();
  thread_ = std::thread([this] { Run(); });
}

PostWriter::~PostWriter() {
  Stop();
}

void PostWriter::Submit(PendingPost post, std::function<void(WriteResult)> done) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Item{std::move(post), std::move(done)});
  }
  wake_.notify_one();
}

WriteResult PostWriter::SubmitAndWait(PendingPost post) {
  std::promise<WriteResult> promise;
  std::future<WriteResult> future = promise.get_future();
  Submit(std::move(post), [&promise](WriteResult r) { promise.set_value(std::move(r)); });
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

std::uint64_t PostWriter::Renders() const {
  std::lock_guard lock(mu_);
  return renders_;
}

void PostWriter::Render() {
  WallSnapshot snapshot = store_.ReadWall(maxEntries_);
  auto wall = std::make_shared<RenderedWall>();
  wall->body = RenderWallXml(snapshot.newestFirst);
  wall->entityTag = WallEntityTag(wall->body);
  {
    std::lock_guard lock(mu_);
    ++renders_;
  }
  // An unchanged wall (an account added, a removal of a removed one) keeps
  // the requests' responses as they are.
  if (wall->entityTag == lastTag_) return;
  lastTag_ = wall->entityTag;
  board_.Publish(std::move(wall));
}

void PostWriter::Run() {
  std::vector<Item> batch;
  std::vector<PendingPost> posts;
  while (true) {
    batch.clear();
    {
      std::unique_lock lock(mu_);
      if (!wake_.wait_for(lock, kLookAgain, [&] { return stopping_ || !queue_.empty(); })) {
        lock.unlock();
        // Idle: has another process changed the database?
        try {
          std::int64_t version = store_.DataVersion();
          if (version != dataVersion_) {
            dataVersion_ = version;
            Render();
          }
        } catch (const StoreFailure& e) {
          LogLine(std::string("cannot read the database: ") + e.what());
        }
        continue;
      }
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
    // Stored is stored: a failure after the commit must not fail the posts.
    try {
      // Another process's change since the last look is in this render too.
      std::int64_t version = store_.DataVersion();
      if (stored || version != dataVersion_) Render();
      dataVersion_ = version;
    } catch (const StoreFailure& e) {
      LogLine(std::string("cannot render the wall: ") + e.what());
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      WriteResult r;
      r.committed = failure.empty();
      if (r.committed) r.outcome = outcomes[i];
      r.failure = failure;
      batch[i].done(std::move(r));
    }
  }
}
