// The one thread that writes posts, and the one that keeps the served wall.
//
// Requests hand their post over with a function to call with the result;
// the writer takes every post waiting at that moment into one transaction,
// commits it (one sync to disk for all of them), renders and publishes the
// new wall, and only then calls each post's function. So an answer of
// "stored" always means committed and on the wall, and 50 BBSes posting at
// once cost one commit, not 50. While idle it asks SQLite's data_version
// every 100 ms, so a change made by another process (a removal or a ban
// from the command line) is on the wall within that time, and that
// process's entries in the moderation log are written to the hub's log.
//
// It keeps the newest one-liners on the wall (kWallWindow) in memory: its
// own posts are added to them as committed, and they are read again only
// after another process's change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/edge/store.h"
#include "hub/edge/wall_board.h"

struct WallSettings {
  int maxEntries = 100;  // the doors' wall, the page's and the JSON's first page
  std::string title = "quipwal one-liners";
};

class HubMetrics;

struct WriteResult {
  bool committed = false;  // false: the batch failed, nothing of it was stored
  PostOutcome outcome;
  std::string failure;  // SQLite's reason when !committed
};

class PostWriter {
 public:
  // Renders the wall into board now, then starts the thread. Throws
  // StoreFailure when the first wall cannot be read. metrics may be null.
  PostWriter(HubStore& store, RateLimits limits, std::function<std::int64_t()> nowMs,
             WallBoard& board, const WallSettings& wall, HubMetrics* metrics = nullptr);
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
    std::chrono::steady_clock::time_point handedOver;
  };
  void Run();
  // On the writer thread (or before it starts): the window read again
  // (after another process's change), or the batch's stored posts added to
  // it; then the wall rendered and published.
  void ReadWindow();
  void AddStored(const std::vector<PendingPost>& posts, const std::vector<PostOutcome>& outcomes,
                 std::int64_t nowMs);
  void Render();
  void LogModeration();

  HubStore& store_;
  RateLimits limits_;
  std::function<std::int64_t()> nowMs_;
  WallBoard& board_;
  HubMetrics* metrics_;
  std::shared_ptr<const WallLook> look_;
  std::int64_t dataVersion_ = 0;
  std::int64_t moderationSeen_ = 0;
  std::vector<std::shared_ptr<const KeptOneliner>> window_;
  std::int64_t onWall_ = 0;
  std::shared_ptr<const RenderedWall> last_;  // published last
  std::uint64_t renders_ = 0;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
};
