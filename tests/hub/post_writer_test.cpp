/*
 * Checks the writer that takes posts from many threads and commits them to the store in batches.
 * Submit blocks until the outcome is known and reports two things: whether the batch was
 * committed, and what the store decided about this post. A real database file is used, so locking
 * by a second connection can be tried too.
 */
#include "hub/edge/post_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>

#include "temp_dir.h"

namespace {

TEST(PostWriter, ManyPostersAtOnceAllCommitted) {
  TempDir dir;
  std::string error;
  auto store = HubStore::Open(dir.File("hub.sqlite"), OpenMode::CreateIfMissing, error);
  ASSERT_TRUE(store) << error;
  // Atomic, because the callback does not run on the thread that reads the count.
  std::atomic<int> commits{0};
  // The clock stands still, so an account's posts all fall in the same minute. Ten posts each is
  // just what the limit allows; raising kEach would bring TooMany verdicts.
  PostWriter writer(
      *store, RateLimits{10, 600}, [] { return std::int64_t{1796156100000}; }, [&] { ++commits; });

  constexpr std::size_t kPosters = 50, kEach = 10;
  // Sized before the threads start, so each one appends to its own inner list and no lock is
  // needed.
  std::vector<std::vector<WriteResult>> results(kPosters);
  std::vector<std::thread> threads;
  threads.reserve(kPosters);
  for (std::size_t p = 0; p < kPosters; ++p) {
    // The index is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([&, p] {
      for (std::size_t i = 0; i < kEach; ++i)
        results[p].push_back(writer.Submit(PendingPost{
            "bbs" + std::to_string(p), NewPost{"post " + std::to_string(i), "a", "b"}}));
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
  EXPECT_EQ(store->ListOneliners(true, 0).size(), kPosters * kEach);
  // One commit may cover several posts, so only the bounds are certain: at least 1, at most 500.
  EXPECT_GE(commits.load(), 1);
  EXPECT_LE(static_cast<std::size_t>(commits.load()), kPosters * kEach);
}

TEST(PostWriter, RefusalsComeBackAndAFailedBatchStoresNothing) {
  TempDir dir;
  std::string error;
  auto store = HubStore::Open(dir.File("hub.sqlite"), OpenMode::CreateIfMissing, error);
  ASSERT_TRUE(store) << error;
  PostWriter writer(*store, RateLimits{10, 600}, [] { return std::int64_t{1796156100000}; }, {});
  WriteResult first = writer.Submit(PendingPost{"a", NewPost{"same", "x", "y"}});
  WriteResult again = writer.Submit(PendingPost{"a", NewPost{"same", "x", "y"}});
  EXPECT_EQ(first.outcome.verdict, PostVerdict::Stored);
  // A repeated post is still a committed result; the refusal shows in the verdict alone.
  EXPECT_TRUE(again.committed);
  EXPECT_EQ(again.outcome.verdict, PostVerdict::Repeated);

  // Another process holding the write lock past the busy wait: the batch
  // fails as a whole and says so; nothing of it is stored.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("hub.sqlite").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once instead of at the first write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  WriteResult blocked = writer.Submit(PendingPost{"a", NewPost{"blocked", "x", "y"}});
  EXPECT_FALSE(blocked.committed);
  EXPECT_NE(blocked.failure.find("locked"), std::string::npos) << blocked.failure;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store->ListOneliners(true, 0).size(), 1u);

  // The same text is stored now, not called a repeat, so the failed attempt left no trace in the
  // window check.
  WriteResult later = writer.Submit(PendingPost{"a", NewPost{"blocked", "x", "y"}});
  EXPECT_TRUE(later.committed);
  EXPECT_EQ(later.outcome.verdict, PostVerdict::Stored);
  writer.Stop();
}

}  // namespace
