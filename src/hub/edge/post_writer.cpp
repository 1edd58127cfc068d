#include "hub/edge/post_writer.h"

#include <chrono>
#include <future>
#include <vector>

#include "hub/edge/log.h"
#include "hub/edge/metrics.h"

namespace {

bool Unchanged(const RenderedWall& a, const RenderedWall& b) {
  if (a.Xml().entityTag != b.Xml().entityTag || a.onWall != b.onWall ||
      a.window.size() != b.window.size())
    return false;
  for (std::size_t i = 0; i < a.window.size(); ++i) {
    if (!(a.window[i]->entry == b.window[i]->entry)) return false;
  }
  return true;
}

// Posts in one transaction at most, so one batch cannot hold the others long.
constexpr std::size_t kMaxBatch = 512;
// How soon a change by another process shows on the wall.
constexpr auto kLookAgain = std::chrono::milliseconds(100);
}  // namespace

PostWriter::PostWriter(HubStore& store, RateLimits limits, std::function<std::int64_t()> nowMs,
                       WallBoard& board, const WallSettings& wall, HubMetrics* metrics)
    : store_(store), limits_(limits), nowMs_(std::move(nowMs)), board_(board), metrics_(metrics) {
  dataVersion_ = store_.DataVersion();
  look_ = std::make_shared<const WallLook>(WallLook{wall.maxEntries, wall.title, store_.HubId()});
  // What was logged before this start is no news.
  moderationSeen_ = store_.LastModerationId();
  ReadWindow();
  Render();
  thread_ = std::thread([this] { Run(); });
}

PostWriter::~PostWriter() {
  Stop();
}

void PostWriter::Submit(PendingPost post, std::function<void(WriteResult)> done) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Item{std::move(post), std::move(done), std::chrono::steady_clock::now()});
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

void PostWriter::ReadWindow() {
  WallSnapshot snapshot = store_.ReadWall(static_cast<int>(kWallWindow));
  window_.clear();
  for (WallEntry& e : snapshot.newestFirst)
    window_.push_back(std::make_shared<const KeptOneliner>(std::move(e)));
  onWall_ = window_.size() < kWallWindow ? static_cast<std::int64_t>(window_.size())
                                         : store_.CountOnWall();
}

void PostWriter::AddStored(const std::vector<PendingPost>& posts,
                           const std::vector<PostOutcome>& outcomes, std::int64_t nowMs) {
  std::vector<std::shared_ptr<const KeptOneliner>> added;
  std::int64_t seconds = nowMs / 1000;
  for (std::size_t i = posts.size(); i-- > 0;) {
    if (outcomes[i].verdict != PostVerdict::Stored) continue;
    const NewPost& p = posts[i].post;
    added.push_back(std::make_shared<const KeptOneliner>(
        WallEntry{outcomes[i].id, p.text, p.alias, p.bbsName, seconds, posts[i].account}));
  }
  onWall_ += static_cast<std::int64_t>(added.size());
  window_.insert(window_.begin(), added.begin(), added.end());
  if (window_.size() > kWallWindow) window_.resize(kWallWindow);
}

void PostWriter::Render() {
  auto wall = std::make_shared<const RenderedWall>(
      window_, static_cast<std::int64_t>(window_.size()) >= onWall_, onWall_, look_);
  {
    std::lock_guard lock(mu_);
    ++renders_;
  }
  if (metrics_) metrics_->SetWallSize(onWall_);
  // An unchanged wall (an account added, a removal of a removed one) keeps
  // the requests' responses as they are, and the event streams quiet. (A
  // one-liner's row never changes but for its removal, so the window's
  // entries tell it all.)
  if (last_ && Unchanged(*last_, *wall)) return;
  last_ = wall;
  board_.Publish(std::move(wall));
}

void PostWriter::LogModeration() {
  // One line each, whatever reached the table: a line end or another
  // control (a SUDO_USER set by hand) cannot forge a line of the log.
  auto oneLine = [](std::string text) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
  };
  for (const ModerationEntry& m : store_.ModerationSince(moderationSeen_)) {
    LogLine("moderation by " + oneLine(m.actor) + ": " + oneLine(m.action));
    moderationSeen_ = m.id;
  }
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
            LogModeration();
            ReadWindow();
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
    std::int64_t storedAt = nowMs_();
    try {
      outcomes = store_.StorePosts(posts, limits_, storedAt);
    } catch (const StoreFailure& e) {
      failure = e.what();
    }
    bool stored = false;
    for (const PostOutcome& o : outcomes) stored = stored || o.verdict == PostVerdict::Stored;
    // Stored is stored: a failure after the commit must not fail the posts.
    try {
      // Another process's change since the last look is in this render too.
      std::int64_t version = store_.DataVersion();
      if (version != dataVersion_) {
        LogModeration();
        ReadWindow();
      } else if (stored) {
        AddStored(posts, outcomes, storedAt);
      }
      if (stored || version != dataVersion_) Render();
      dataVersion_ = version;
    } catch (const StoreFailure& e) {
      LogLine(std::string("cannot render the wall: ") + e.what());
    }
    auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      WriteResult r;
      r.committed = failure.empty();
      if (r.committed) r.outcome = outcomes[i];
      r.failure = failure;
      if (metrics_)
        metrics_->CountStoreTime(std::chrono::duration<double>(now - batch[i].handedOver).count());
      batch[i].done(std::move(r));
    }
  }
}
