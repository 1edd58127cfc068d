#include "hub/edge/post_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "hub/logic/wall_xml.h"
#include "temp_dir.h"

namespace {

// A fresh database and the writer over it, every post stamped at one moment.
struct WriterOnNewDatabase {
  explicit WriterOnNewDatabase(RateLimits limits) {
    std::string error;
    store = HubStore::Open(Path(), OpenMode::CreateIfMissing, error);
    if (!store) throw std::runtime_error(error);
    writer = std::make_unique<PostWriter>(
        *store, limits, [] { return std::int64_t{1796156100000}; }, board, WallSettings{14});
  }
  std::string Path() const { return dir.File("hub.sqlite"); }

  TempDir dir;
  std::unique_ptr<HubStore> store;
  WallBoard board;
  std::unique_ptr<PostWriter> writer;  // stopped first, before the store goes
};

// Another connection holding the database's write lock, as another process
// would, until Release.
class WriteLockHeld {
 public:
  explicit WriteLockHeld(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("cannot take the write lock of " + path);
    }
  }
  ~WriteLockHeld() { Release(); }
  WriteLockHeld(const WriteLockHeld&) = delete;
  WriteLockHeld& operator=(const WriteLockHeld&) = delete;
  void Release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(PostWriter, ManyPostersAtOnceAllCommitted) {
  WriterOnNewDatabase hub(RateLimits{10, 600});
  PostWriter& writer = *hub.writer;
  WallBoard& board = hub.board;

  constexpr std::size_t kPosters = 50, kEach = 10;
  std::vector<std::vector<WriteResult>> results(kPosters);
  std::vector<std::thread> threads;
  threads.reserve(kPosters);
  for (std::size_t p = 0; p < kPosters; ++p) {
    threads.emplace_back([&, p] {
      for (std::size_t i = 0; i < kEach; ++i)
        results[p].push_back(writer.SubmitAndWait(PendingPost{
            "bbs" + std::to_string(p), NewPost{"post " + std::to_string(i), "a", "b"}, ""}));
    });
  }
  for (auto& t : threads) t.join();
  writer.Stop();

  std::set<std::int64_t> ids;
  for (const auto& list : results) {
    for (const WriteResult& r : list) {
      ASSERT_TRUE(r.committed) << r.failure;
      ASSERT_EQ(r.outcome.verdict, PostVerdict::Stored);
      ids.insert(r.outcome.id);
    }
  }
  EXPECT_EQ(ids.size(), kPosters * kEach);
  EXPECT_EQ(hub.store->ListOneliners(true, 0).size(), kPosters * kEach);
  EXPECT_NE(board.Current()->Xml().body.find("<text>post 9</text>"), std::string::npos);
}

TEST(PostWriter, PostsThatWaitShareACommit) {
  WriterOnNewDatabase hub(RateLimits{0, 0});
  PostWriter& writer = *hub.writer;
  WallBoard& board = hub.board;
  // Another connection holds the write lock while the posts are handed
  // over, so none can be committed before all of them wait: the first the
  // writer took waits in its busy wait, the others in its queue.
  WriteLockHeld other(hub.Path());
  constexpr std::size_t kPosts = 50;
  std::uint64_t before = board.Generation();
  std::mutex mu;
  std::condition_variable answered;
  std::vector<WriteResult> results;
  for (std::size_t i = 0; i < kPosts; ++i) {
    writer.Submit(PendingPost{"bbs" + std::to_string(i), NewPost{"waiting", "a", "b"}, ""},
                  [&](WriteResult r) {
                    std::lock_guard lock(mu);
                    results.push_back(std::move(r));
                    answered.notify_all();
                  });
  }
  other.Release();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return results.size() == kPosts; }));
  }
  for (const WriteResult& r : results) {
    ASSERT_TRUE(r.committed) << r.failure;
    EXPECT_EQ(r.outcome.verdict, PostVerdict::Stored);
  }
  EXPECT_EQ(hub.store->ListOneliners(true, 0).size(), kPosts);
  // Each commit that stores publishes a wall: fewer walls than posts, so
  // fewer commits. (The first batch may be the first post alone.)
  std::uint64_t commits = board.Generation() - before;
  EXPECT_GE(commits, 1u);
  EXPECT_LE(commits, 2u) << "50 waiting posts took " << commits << " commits";
  writer.Stop();
}

TEST(PostWriter, RefusalsComeBackAndAFailedBatchStoresNothing) {
  WriterOnNewDatabase hub(RateLimits{10, 600});
  PostWriter& writer = *hub.writer;
  WriteResult first = writer.SubmitAndWait(PendingPost{"a", NewPost{"same", "x", "y"}, ""});
  WriteResult again = writer.SubmitAndWait(PendingPost{"a", NewPost{"same", "x", "y"}, ""});
  EXPECT_EQ(first.outcome.verdict, PostVerdict::Stored);
  EXPECT_TRUE(again.committed);
  EXPECT_EQ(again.outcome.verdict, PostVerdict::Repeated);

  // Another process holding the write lock past the busy wait: the batch
  // fails as a whole and says so; nothing of it is stored.
  WriteLockHeld other(hub.Path());
  WriteResult blocked = writer.SubmitAndWait(PendingPost{"a", NewPost{"blocked", "x", "y"}, ""});
  EXPECT_FALSE(blocked.committed);
  EXPECT_NE(blocked.failure.find("locked"), std::string::npos) << blocked.failure;
  other.Release();
  EXPECT_EQ(hub.store->ListOneliners(true, 0).size(), 1u);

  WriteResult later = writer.SubmitAndWait(PendingPost{"a", NewPost{"blocked", "x", "y"}, ""});
  EXPECT_TRUE(later.committed);
  EXPECT_EQ(later.outcome.verdict, PostVerdict::Stored);
  writer.Stop();
}

TEST(PostWriter, PublishesItsWallsAndNoticesAnotherProcessesChanges) {
  WriterOnNewDatabase hub(RateLimits{0, 0});
  PostWriter& writer = *hub.writer;
  WallBoard& board = hub.board;
  std::uint64_t first = board.Generation();
  EXPECT_EQ(board.Current()->Xml().body, RenderWallXml({}));
  // Its own post is on the wall when the answer comes.
  ASSERT_TRUE(writer.SubmitAndWait(PendingPost{"a", NewPost{"mine", "x", "y"}, ""}).committed);
  EXPECT_GT(board.Generation(), first);
  EXPECT_NE(board.Current()->Xml().body.find("<text>mine</text>"), std::string::npos);
  std::string tag = board.Current()->Xml().entityTag;
  EXPECT_EQ(tag, WallEntityTag(board.Current()->Xml().body));

  // The command line removes it: on the wall within a tenth of a second.
  std::string error;
  auto commandLine = HubStore::Open(hub.Path(), OpenMode::MustExist, error);
  ASSERT_TRUE(commandLine) << error;
  std::uint64_t posted = board.Generation();
  ASSERT_EQ(commandLine->Remove(1, 1, "tester"), RemoveResult::Removed);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  // The number moves once the wall is in place: waited for, not the wall.
  while (board.Generation() == posted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(board.Current()->Xml().body, RenderWallXml({}));
  // A change that leaves the wall as it is publishes nothing new.
  std::uint64_t now = board.Generation();
  commandLine->AddAccount("new", "h", 1);
  commandLine->Remove(1, 2, "tester");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(board.Generation(), now);
  writer.Stop();
}

}  // namespace
