#include "hub/edge/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace {

constexpr std::int64_t kNow = 1796156100000;  // 2026-12-01 20:15 UTC, in ms

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<HubStore> OpenStore(OpenMode mode = OpenMode::CreateIfMissing) {
    std::string error;
    auto store = HubStore::Open(path, mode, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  PendingPost Post(const std::string& account, const std::string& text) {
    return PendingPost{account, NewPost{text, "alias", "bbs"}, ""};
  }
  std::vector<PostVerdict> Verdicts(HubStore& store, const std::vector<PendingPost>& posts,
                                    std::int64_t nowMs, RateLimits limits = {}) {
    std::vector<PostVerdict> out;
    for (const PostOutcome& o : store.StorePosts(posts, limits, nowMs)) out.push_back(o.verdict);
    return out;
  }

  TempDir dir;
  std::string path = dir.File("hub.sqlite");
};

TEST_F(StoreTest, OpeningChecksWhatTheFileIs) {
  std::string error;
  EXPECT_FALSE(HubStore::Open(dir.File("missing.sqlite"), OpenMode::MustExist, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  std::ofstream(dir.File("text.sqlite")) << "this is not a database, just some text\n";
  EXPECT_FALSE(HubStore::Open(dir.File("text.sqlite"), OpenMode::CreateIfMissing, error));

  sqlite3* other;
  ASSERT_EQ(sqlite3_open(dir.File("other.sqlite").c_str(), &other), SQLITE_OK);
  sqlite3_exec(other, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(HubStore::Open(dir.File("other.sqlite"), OpenMode::CreateIfMissing, error));
  EXPECT_NE(error.find("is not a quipwal-hub database"), std::string::npos) << error;
  // Someone else's database is not touched, not even put in WAL mode.
  ASSERT_EQ(sqlite3_open(dir.File("other.sqlite").c_str(), &other), SQLITE_OK);
  sqlite3_stmt* mode;
  sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete");
  sqlite3_finalize(mode);
  sqlite3_close(other);

  EXPECT_FALSE(HubStore::Open(dir.path.string(), OpenMode::CreateIfMissing, error));

  // A command that only uses a hub makes none, not even of an empty file.
  std::ofstream empty(dir.File("empty.sqlite"));
  empty.close();
  EXPECT_FALSE(HubStore::Open(dir.File("empty.sqlite"), OpenMode::MustExist, error));
  EXPECT_NE(error.find("is not a quipwal-hub database"), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(dir.File("empty.sqlite")), 0u);

  ASSERT_TRUE(OpenStore());
  EXPECT_TRUE(OpenStore(OpenMode::MustExist));  // created once, opened again
}

TEST_F(StoreTest, FilesAreTheOwnersAloneWhateverTheUmask) {
  mode_t old = ::umask(022);
  {
    auto store = OpenStore();
    store->AddAccount("a", "hash", kNow);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  ::umask(0277);  // even one that would take the owner's write bit
  std::string other = dir.File("other.sqlite");
  std::string error;
  EXPECT_TRUE(HubStore::Open(other, OpenMode::CreateIfMissing, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old);
}

TEST_F(StoreTest, ASchemaOneDatabaseIsUpgraded) {
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old, R"sql(
    CREATE TABLE accounts (name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
      password_hash TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, created_ms INTEGER NOT NULL);
    CREATE TABLE oneliners (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL,
      alias TEXT NOT NULL, bbsname TEXT NOT NULL, account TEXT, posted_ms INTEGER NOT NULL,
      removed_ms INTEGER);
    CREATE TABLE changes (id INTEGER PRIMARY KEY CHECK (id = 1), counter INTEGER NOT NULL);
    INSERT INTO changes VALUES (1, 0);
    CREATE TRIGGER oneliners_inserted AFTER INSERT ON oneliners
      BEGIN UPDATE changes SET counter = counter + 1 WHERE id = 1; END;
    INSERT INTO oneliners (text, alias, bbsname, account, posted_ms) VALUES ('old', 'a', 'b', 'x', 1);
    PRAGMA application_id = 1903650914; PRAGMA user_version = 1; PRAGMA journal_mode = WAL;
  )sql",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
  auto store = OpenStore(OpenMode::MustExist);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ReadWall(14).newestFirst.at(0).text, "old");
  auto first = store->StorePosts({PendingPost{"x", NewPost{"new", "a", "b"}, "k1"}}, {}, kNow);
  auto again = store->StorePosts({PendingPost{"x", NewPost{"new", "a", "b"}, "k1"}}, {}, kNow);
  EXPECT_EQ(again.at(0).verdict, PostVerdict::RepeatOfKey);
  EXPECT_EQ(again.at(0).id, first.at(0).id);
}

TEST_F(StoreTest, Accounts) {
  auto store = OpenStore();
  EXPECT_TRUE(store->AddAccount("Harbour", "hash1", kNow));
  EXPECT_FALSE(store->AddAccount("harbour", "hash2", kNow));  // names compare without case
  EXPECT_TRUE(store->AddAccount("neon", "hash3", kNow));

  auto row = store->FindAccount("HARBOUR");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Harbour");  // as stored
  EXPECT_EQ(row->passwordHash, "hash1");
  EXPECT_TRUE(row->enabled);
  EXPECT_FALSE(store->FindAccount("nobody"));

  EXPECT_TRUE(store->SetEnabled("Harbour", false));
  EXPECT_FALSE(store->FindAccount("Harbour")->enabled);
  EXPECT_TRUE(store->SetPasswordHash("Harbour", "hash4"));
  EXPECT_EQ(store->FindAccount("Harbour")->passwordHash, "hash4");
  EXPECT_FALSE(store->SetEnabled("nobody", true));
  EXPECT_FALSE(store->SetPasswordHash("nobody", "x"));

  store->StorePosts({Post("neon", "a"), Post("neon", "b")}, {}, kNow);
  auto list = store->ListAccounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Harbour");
  EXPECT_FALSE(list[0].enabled);
  EXPECT_EQ(list[0].posts, 0);
  EXPECT_FALSE(list[0].lastPostMs);
  EXPECT_EQ(list[1].posts, 2);
  EXPECT_EQ(list[1].lastPostMs, kNow);
}

TEST_F(StoreTest, AtMostSoManyPostsAMinute) {
  auto store = OpenStore();
  std::vector<PendingPost> twelve;
  twelve.reserve(12);
  for (int i = 0; i < 12; ++i) twelve.push_back(Post("a", "text " + std::to_string(i)));
  std::vector<PostVerdict> expected(10, PostVerdict::Stored);
  expected.push_back(PostVerdict::TooMany);
  expected.push_back(PostVerdict::TooMany);
  // One batch counts its own posts too.
  EXPECT_EQ(Verdicts(*store, twelve, kNow), expected);
  // Another account is not held back; this one still is 59.999 s on.
  EXPECT_EQ(Verdicts(*store, {Post("b", "text 0")}, kNow), std::vector{PostVerdict::Stored});
  EXPECT_EQ(Verdicts(*store, {Post("a", "new")}, kNow + 59999), std::vector{PostVerdict::TooMany});
  // A minute after the ten, the window is free again.
  EXPECT_EQ(Verdicts(*store, {Post("a", "new")}, kNow + 60000), std::vector{PostVerdict::Stored});
  // 0 turns the limit off.
  std::vector<PendingPost> many;
  many.reserve(30);
  for (int i = 0; i < 30; ++i) many.push_back(Post("c", std::to_string(i)));
  EXPECT_EQ(Verdicts(*store, many, kNow, RateLimits{0, 600}),
            std::vector<PostVerdict>(30, PostVerdict::Stored));
}

TEST_F(StoreTest, NotTheSameTextTwiceInTheWindow) {
  auto store = OpenStore();
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello"), Post("a", "hello"), Post("b", "hello")}, kNow),
            (std::vector{PostVerdict::Stored, PostVerdict::Repeated, PostVerdict::Stored}));
  EXPECT_EQ(Verdicts(*store, {Post("a", "Hello")}, kNow + 1000), std::vector{PostVerdict::Stored});
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello")}, kNow + 599999),
            std::vector{PostVerdict::Repeated});
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello")}, kNow + 600000),
            std::vector{PostVerdict::Stored});
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello")}, kNow + 600001, RateLimits{10, 0}),
            std::vector{PostVerdict::Stored});
}

TEST_F(StoreTest, WallIsNewestFirstAndRemovalTakesEffect) {
  auto store = OpenStore();
  std::vector<PendingPost> posts;
  for (const char* text : {"t1", "t2", "t3", "t4", "t5"}) posts.push_back(Post("a", text));
  auto outcomes = store->StorePosts(posts, {}, kNow);
  ASSERT_EQ(outcomes.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].id, i + 1);

  WallSnapshot wall = store->ReadWall(3);
  ASSERT_EQ(wall.newestFirst.size(), 3u);
  EXPECT_EQ(wall.newestFirst[0].text, "t5");
  EXPECT_EQ(wall.newestFirst[2].text, "t3");
  EXPECT_EQ(wall.newestFirst[0].postedSeconds, kNow / 1000);

  EXPECT_EQ(store->Remove(4, kNow, "tester"), RemoveResult::Removed);
  EXPECT_EQ(store->Remove(4, kNow, "tester"), RemoveResult::AlreadyRemoved);
  EXPECT_EQ(store->Remove(99, kNow, "tester"), RemoveResult::NotFound);

  wall = store->ReadWall(3);
  std::vector<std::string> texts;
  for (auto& e : wall.newestFirst) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"t5", "t3", "t2"}));

  auto all = store->ListOneliners(true, 0);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].entry.id, 4);
  EXPECT_EQ(all[1].removedMs, kNow);
  EXPECT_EQ(all[1].entry.account, "a");
  EXPECT_EQ(store->ListOneliners(false, 14).size(), 4u);
}

TEST_F(StoreTest, ChangesFromAnotherConnectionMoveTheDataVersion) {
  auto server = OpenStore();
  auto commandLine = OpenStore(OpenMode::MustExist);
  std::int64_t start = server->DataVersion();
  server->StorePosts({Post("a", "own")}, {}, kNow);
  EXPECT_EQ(server->DataVersion(), start);  // its own commits are not news to it
  commandLine->Remove(1, kNow, "tester");
  EXPECT_NE(server->DataVersion(), start);
}

TEST_F(StoreTest, ARepeatedKeyIsTheFirstPostAgainForThirtyDays) {
  auto store = OpenStore();
  auto keyed = [](const std::string& account, const std::string& text, const std::string& key) {
    return PendingPost{account, NewPost{text, "alias", "bbs"}, key};
  };
  // The same key in one batch, and the text changed: still the first post.
  auto out = store->StorePosts({keyed("a", "hello", "k1"), keyed("a", "other", "k1")}, {}, kNow);
  EXPECT_EQ(out[0].verdict, PostVerdict::Stored);
  EXPECT_EQ(out[1].verdict, PostVerdict::RepeatOfKey);
  EXPECT_EQ(out[1].id, out[0].id);
  // Answered before the limits (the repeat window would refuse the text).
  out = store->StorePosts({keyed("a", "hello", "k1")}, {}, kNow + 1000);
  EXPECT_EQ(out[0].verdict, PostVerdict::RepeatOfKey);
  // The key is the account's own; another key is another post.
  EXPECT_EQ(store->StorePosts({keyed("b", "hello", "k1")}, {}, kNow)[0].verdict,
            PostVerdict::Stored);
  EXPECT_EQ(store->StorePosts({keyed("a", "new", "k2")}, {}, kNow)[0].verdict, PostVerdict::Stored);
  // After 30 days the key is free again.
  std::int64_t later = kNow + std::int64_t{30} * 86'400'000 + 1;
  EXPECT_EQ(store->StorePosts({keyed("a", "hello", "k1")}, {}, later)[0].verdict,
            PostVerdict::Stored);
  EXPECT_EQ(store->ListOneliners(true, 0).size(), 4u);
}

TEST_F(StoreTest, ImportKeepsOrderAndTimes) {
  auto store = OpenStore();
  auto ids = store->Import(
      {{0, "old", "A", "B", 100, std::nullopt}, {0, "new", "C", "D", 200, std::nullopt}});
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
  auto wall = store->ReadWall(14).newestFirst;
  ASSERT_EQ(wall.size(), 2u);
  EXPECT_EQ(wall[0].text, "new");
  EXPECT_EQ(wall[0].postedSeconds, 200);
  EXPECT_FALSE(store->ListOneliners(false, 14)[0].entry.account);
}

TEST_F(StoreTest, DataSurvivesReopening) {
  {
    auto store = OpenStore();
    store->AddAccount("a", "h", kNow);
    store->StorePosts({Post("a", "kept")}, {}, kNow);
  }
  auto store = OpenStore(OpenMode::MustExist);
  EXPECT_TRUE(store->FindAccount("a"));
  EXPECT_EQ(store->ReadWall(14).newestFirst.at(0).text, "kept");
}

}  // namespace
