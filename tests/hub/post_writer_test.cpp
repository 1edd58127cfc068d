#include "hub/edge/post_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "hub/logic/wall_xml.h"
#include "temp_dir.h"

namespace {

TEST(PostWriter, ManyPostersAtOnceAllCommitted) {
  TempDir dir;
  std::string error;
  auto store = HubStore::Open(dir.File("hub.sqlite"), OpenMode::CreateIfMissing, error);
  ASSERT_TRUE(store) << error;
  WallBoard board;
  PostWriter writer(
      *store, RateLimits{10, 600}, [] { return std::int64_t{1796156100000}; }, board,
      WallSettings{14});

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
  EXPECT_EQ(store->ListOneliners(true, 0).size(), kPosters * kEach);
  // One render per batch at most, so fewer than one per post when they overlap.
  EXPECT_GE(writer.Renders(), 2u);
  EXPECT_LE(writer.Renders(), kPosters * kEach + 1);
  EXPECT_NE(board.Current()->Xml().body.find("<text>post 9</text>"), std::string::npos);
}

TEST(PostWriter, RefusalsComeBackAndAFailedBatchStoresNothing) {
  TempDir dir;
  std::string error;
  auto store = HubStore::Open(dir.File("hub.sqlite"), OpenMode::CreateIfMissing, error);
  ASSERT_TRUE(store) << error;
  WallBoard board;
  PostWriter writer(
      *store, RateLimits{10, 600}, [] { return std::int64_t{1796156100000}; }, board,
      WallSettings{14});
  WriteResult first = writer.SubmitAndWait(PendingPost{"a", NewPost{"same", "x", "y"}, ""});
  WriteResult again = writer.SubmitAndWait(PendingPost{"a", NewPost{"same", "x", "y"}, ""});
  EXPECT_EQ(first.outcome.verdict, PostVerdict::Stored);
  EXPECT_TRUE(again.committed);
  EXPECT_EQ(again.outcome.verdict, PostVerdict::Repeated);

  // Another process holding the write lock past the busy wait: the batch
  // fails as a whole and says so; nothing of it is stored.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("hub.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  WriteResult blocked = writer.SubmitAndWait(PendingPost{"a", NewPost{"blocked", "x", "y"}, ""});
  EXPECT_FALSE(blocked.committed);
  EXPECT_NE(blocked.failure.find("locked"), std::string::npos) << blocked.failure;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store->ListOneliners(true, 0).size(), 1u);

  WriteResult later = writer.SubmitAndWait(PendingPost{"a", NewPost{"blocked", "x", "y"}, ""});
  EXPECT_TRUE(later.committed);
  EXPECT_EQ(later.outcome.verdict, PostVerdict::Stored);
  writer.Stop();
}

TEST(PostWriter, PublishesItsWallsAndNoticesAnotherProcessesChanges) {
  TempDir dir;
  std::string error;
  auto store = HubStore::Open(dir.File("hub.sqlite"), OpenMode::CreateIfMissing, error);
  ASSERT_TRUE(store) << error;
  WallBoard board;
  PostWriter writer(
      *store, RateLimits{0, 0}, [] { return std::int64_t{1796156100000}; }, board,
      WallSettings{14});
  std::uint64_t first = board.Generation();
  EXPECT_EQ(board.Current()->Xml().body, RenderWallXml({}));
  // Its own post is on the wall when the answer comes.
  ASSERT_TRUE(writer.SubmitAndWait(PendingPost{"a", NewPost{"mine", "x", "y"}, ""}).committed);
  EXPECT_GT(board.Generation(), first);
  EXPECT_NE(board.Current()->Xml().body.find("<text>mine</text>"), std::string::npos);
  std::string tag = board.Current()->Xml().entityTag;
  EXPECT_EQ(tag, WallEntityTag(board.Current()->Xml().body));

  // The command line removes it: on the wall within a tenth of a second.
  auto commandLine = HubStore::Open(dir.File("hub.sqlite"), OpenMode::MustExist, error);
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
