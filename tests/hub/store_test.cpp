/*
 * Runs HubStore against real SQLite files in a temporary directory: opening and upgrading,
 * accounts, posting under limits and keys, moderation, paging and copying. Time is passed in by
 * the caller, so tests move the clock by adding to kNow instead of sleeping. Posts go in as
 * batches through StorePosts and come back as one outcome per post, in order; the wall, list and
 * log calls then show what was really kept. Raw sqlite3 connections are used where a test must
 * build or inspect a file without going through the store.
 */
#include "hub/edge/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace {

// A whole number of seconds, so the wall's postedSeconds is exactly kNow / 1000 = 1796156100.
constexpr std::int64_t kNow = 1796156100000;  // 2026-12-01 20:15 UTC, in ms

// GoogleTest builds a new fixture for each test, so a test starts without a database file and ids
// begin at 1 again.
class StoreTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. On failure the
  // caller gets a null pointer, so a test that needs a clear stop asserts the result itself.
  std::unique_ptr<HubStore> OpenStore(OpenMode mode = OpenMode::CreateIfMissing) {
    std::string error;
    auto store = HubStore::Open(path, mode, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  // Leaves the key empty, so a second post of the same text is judged by the repeat window and not
  // as a retry.
  PendingPost Post(const std::string& account, const std::string& text) {
    return PendingPost{account, NewPost{text, "alias", "bbs"}, ""};
  }
  // Sends all the posts in one StorePosts call, so they are judged as one batch. The default
  // limits are the ones the tests below measure: ten posts a minute and 600 seconds for a repeated
  // text.
  std::vector<PostVerdict> Verdicts(HubStore& store, const std::vector<PendingPost>& posts,
                                    std::int64_t nowMs, RateLimits limits = {}) {
    std::vector<PostVerdict> out;
    for (const PostOutcome& o : store.StorePosts(posts, limits, nowMs)) out.push_back(o.verdict);
    return out;
  }

  // Must stay declared before path, whose initialiser calls dir.File; members are initialised in
  // the order of their declaration.
  TempDir dir;
  std::string path = dir.File("hub.sqlite");
};

// Goes through the kinds of path that Open has to turn down, then checks that a proper one is
// created and can be opened again.
TEST_F(StoreTest, OpeningChecksWhatTheFileIs) {
  std::string error;
  EXPECT_FALSE(HubStore::Open(dir.File("missing.sqlite"), OpenMode::MustExist, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Open reads it.
  std::ofstream(dir.File("text.sqlite")) << "this is not a database, just some text\n";
  EXPECT_FALSE(HubStore::Open(dir.File("text.sqlite"), OpenMode::CreateIfMissing, error));

  sqlite3* other;
  ASSERT_EQ(sqlite3_open(dir.File("other.sqlite").c_str(), &other), SQLITE_OK);
  // The table makes SQLite write a real, valid database, so the refusal rests on whose database it
  // is and not on a broken format.
  sqlite3_exec(other, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(HubStore::Open(dir.File("other.sqlite"), OpenMode::CreateIfMissing, error));
  EXPECT_NE(error.find("is not a quipwal-hub database"), std::string::npos) << error;
  // Someone else's database is not touched, not even put in WAL mode.
  ASSERT_EQ(sqlite3_open(dir.File("other.sqlite").c_str(), &other), SQLITE_OK);
  sqlite3_stmt* mode;
  // WAL mode is recorded in the database file, so a new connection would see it if Open had
  // switched it on. "delete" is SQLite's default.
  sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete");
  sqlite3_finalize(mode);
  sqlite3_close(other);

  // The path of a directory, which can't be opened as a database file.
  EXPECT_FALSE(HubStore::Open(dir.path.string(), OpenMode::CreateIfMissing, error));

  // A command that only uses a hub makes none, not even of an empty file.
  std::ofstream empty(dir.File("empty.sqlite"));
  // Leaves a file of zero bytes, which SQLite itself would accept as a new, empty database.
  empty.close();
  EXPECT_FALSE(HubStore::Open(dir.File("empty.sqlite"), OpenMode::MustExist, error));
  EXPECT_NE(error.find("is not a quipwal-hub database"), std::string::npos) << error;
  // Still zero bytes, so the refusal came before anything was written.
  EXPECT_EQ(std::filesystem::file_size(dir.File("empty.sqlite")), 0u);

  // The store returned here is a temporary and is closed at the end of the statement, so the next
  // line opens a file that nobody else holds.
  ASSERT_TRUE(OpenStore());
  EXPECT_TRUE(OpenStore(OpenMode::MustExist));  // created once, opened again
}

TEST_F(StoreTest, FilesAreTheOwnersAloneWhateverTheUmask) {
  // The umask belongs to the whole process, so the old value is kept and put back at the end for
  // the tests that follow.
  mode_t old = ::umask(022);
  {
    auto store = OpenStore();
    // A write while the store is open makes sure the -wal and -shm files exist; SQLite normally
    // deletes them when the last connection closes.
    store->AddAccount("a", "hash", kNow);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
      // The mask drops the file type bits that st_mode also holds.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  ::umask(0277);  // even one that would take the owner's write bit
  // Under umask 0277 a file created with mode 0600 ends up as 0400, so the right mode can't come
  // from creation alone.
  std::string other = dir.File("other.sqlite");
  std::string error;
  EXPECT_TRUE(HubStore::Open(other, OpenMode::CreateIfMissing, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old);
}

// Builds the oldest layout by hand, opens it with MustExist and checks that the old row is
// readable and that keyed posts work on it.
TEST_F(StoreTest, ASchemaOneDatabaseIsUpgraded) {
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
  // The oneliners table here has no idempotency_key column, so the keyed posts below can succeed
  // only if opening the file added it.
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
  // Both calls use the same text, time and key. Without the key the second would be refused as a
  // repeated text, so RepeatOfKey with the first id shows that the key was stored and is looked at
  // first.
  auto first = store->StorePosts({PendingPost{"x", NewPost{"new", "a", "b"}, "k1"}}, {}, kNow);
  auto again = store->StorePosts({PendingPost{"x", NewPost{"new", "a", "b"}, "k1"}}, {}, kNow);
  EXPECT_EQ(again.at(0).verdict, PostVerdict::RepeatOfKey);
  EXPECT_EQ(again.at(0).id, first.at(0).id);
}

// Also fixes what the calls answer for an unknown name: no row from FindAccount, and false from
// the two setters.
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
  // A disabled account is still found, so a caller has to check enabled and can't take a returned
  // row as permission.
  EXPECT_FALSE(store->FindAccount("Harbour")->enabled);
  EXPECT_TRUE(store->SetPasswordHash("Harbour", "hash4"));
  EXPECT_EQ(store->FindAccount("Harbour")->passwordHash, "hash4");
  EXPECT_FALSE(store->SetEnabled("nobody", true));
  EXPECT_FALSE(store->SetPasswordHash("nobody", "x"));

  // No account is added for these posts beyond "neon" itself; the store ties a post to an account
  // by name, which is how the counts below are made.
  store->StorePosts({Post("neon", "a"), Post("neon", "b")}, {}, kNow);
  auto list = store->ListAccounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Harbour");
  EXPECT_FALSE(list[0].enabled);
  EXPECT_EQ(list[0].posts, 0);
  // An account without posts has no last time at all, rather than 0, which would read as 1970.
  EXPECT_FALSE(list[0].lastPostMs);
  EXPECT_EQ(list[1].posts, 2);
  EXPECT_EQ(list[1].lastPostMs, kNow);
}

TEST_F(StoreTest, AtMostSoManyPostsAMinute) {
  auto store = OpenStore();
  std::vector<PendingPost> twelve;
  twelve.reserve(12);
  // The texts all differ, so the repeat window stays out of it and only the count per minute can
  // refuse.
  for (int i = 0; i < 12; ++i) twelve.push_back(Post("a", "text " + std::to_string(i)));
  // Ten stored and two refused, in the order of the batch: a refusal doesn't undo the posts before
  // it.
  std::vector<PostVerdict> expected(10, PostVerdict::Stored);
  expected.push_back(PostVerdict::TooMany);
  expected.push_back(PostVerdict::TooMany);
  // One batch counts its own posts too.
  EXPECT_EQ(Verdicts(*store, twelve, kNow), expected);
  // Another account is not held back; this one still is 59.999 s on.
  EXPECT_EQ(Verdicts(*store, {Post("b", "text 0")}, kNow), std::vector{PostVerdict::Stored});
  // At 59999 ms the ten posts still lie inside the window; at 60000 ms they have just left it, so
  // the window's far edge is exclusive.
  EXPECT_EQ(Verdicts(*store, {Post("a", "new")}, kNow + 59999), std::vector{PostVerdict::TooMany});
  // A minute after the ten, the window is free again.
  EXPECT_EQ(Verdicts(*store, {Post("a", "new")}, kNow + 60000), std::vector{PostVerdict::Stored});
  // 0 turns the limit off.
  std::vector<PendingPost> many;
  many.reserve(30);
  // Different texts again, because RateLimits{0, 600} turns off the count but leaves the repeat
  // window on.
  for (int i = 0; i < 30; ++i) many.push_back(Post("c", std::to_string(i)));
  EXPECT_EQ(Verdicts(*store, many, kNow, RateLimits{0, 600}),
            std::vector<PostVerdict>(30, PostVerdict::Stored));
}

TEST_F(StoreTest, NotTheSameTextTwiceInTheWindow) {
  auto store = OpenStore();
  // The rule looks at account and text together: the second "hello" from a is refused, the one
  // from b is stored.
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello"), Post("a", "hello"), Post("b", "hello")}, kNow),
            (std::vector{PostVerdict::Stored, PostVerdict::Repeated, PostVerdict::Stored}));
  // Differs only in its capital letter and is stored, so texts are compared exactly, unlike
  // account names.
  EXPECT_EQ(Verdicts(*store, {Post("a", "Hello")}, kNow + 1000), std::vector{PostVerdict::Stored});
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello")}, kNow + 599999),
            std::vector{PostVerdict::Repeated});
  // Stored exactly 600 s after the first post, although one was refused a millisecond earlier: a
  // refused post doesn't start the window again.
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello")}, kNow + 600000),
            std::vector{PostVerdict::Stored});
  // One millisecond after a stored "hello"; a window of 0 turns the repeat rule off while the
  // limit of ten stays.
  EXPECT_EQ(Verdicts(*store, {Post("a", "hello")}, kNow + 600001, RateLimits{10, 0}),
            std::vector{PostVerdict::Stored});
}

TEST_F(StoreTest, WallIsNewestFirstAndRemovalTakesEffect) {
  auto store = OpenStore();
  std::vector<PendingPost> posts;
  for (const char* text : {"t1", "t2", "t3", "t4", "t5"}) posts.push_back(Post("a", text));
  auto outcomes = store->StorePosts(posts, {}, kNow);
  ASSERT_EQ(outcomes.size(), 5u);
  // Ids follow the order of the batch from 1, so t1 is 1 and t5 is 5; the removals below count on
  // that.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].id, i + 1);

  WallSnapshot wall = store->ReadWall(3);
  ASSERT_EQ(wall.newestFirst.size(), 3u);
  EXPECT_EQ(wall.newestFirst[0].text, "t5");
  EXPECT_EQ(wall.newestFirst[2].text, "t3");
  EXPECT_EQ(wall.newestFirst[0].postedSeconds, kNow / 1000);

  // The three answers let a caller tell a first removal from a repeated one and from an id that
  // was never given out.
  EXPECT_EQ(store->Remove(4, kNow, "tester"), RemoveResult::Removed);
  EXPECT_EQ(store->Remove(4, kNow, "tester"), RemoveResult::AlreadyRemoved);
  EXPECT_EQ(store->Remove(99, kNow, "tester"), RemoveResult::NotFound);

  wall = store->ReadWall(3);
  std::vector<std::string> texts;
  for (auto& e : wall.newestFirst) texts.push_back(e.text);
  // With t4 gone the wall still has three entries: t2 moves up, so removed rows are left out
  // before the limit is applied.
  EXPECT_EQ(texts, (std::vector<std::string>{"t5", "t3", "t2"}));

  // true asks for removed ones too, and a limit of 0 means no limit. The list is newest first, so
  // id 4 is at index 1.
  auto all = store->ListOneliners(true, 0);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].entry.id, 4);
  EXPECT_EQ(all[1].removedMs, kNow);
  EXPECT_EQ(all[1].entry.account, "a");
  EXPECT_EQ(store->ListOneliners(false, 14).size(), 4u);
}

// Two stores are open on the same file at once, standing for a running hub and a command beside
// it.
TEST_F(StoreTest, ChangesFromAnotherConnectionMoveTheDataVersion) {
  auto server = OpenStore();
  auto commandLine = OpenStore(OpenMode::MustExist);
  // Read after both stores are open, so that creating the file can't count as a change.
  std::int64_t start = server->DataVersion();
  server->StorePosts({Post("a", "own")}, {}, kNow);
  EXPECT_EQ(server->DataVersion(), start);  // its own commits are not news to it
  // Takes off the post that the other store has just written, so this is a real commit from a
  // second connection.
  commandLine->Remove(1, kNow, "tester");
  EXPECT_NE(server->DataVersion(), start);
}

TEST_F(StoreTest, ARepeatedKeyIsTheFirstPostAgainForThirtyDays) {
  auto store = OpenStore();
  // Like Post, but with a key, which is what this test varies.
  auto keyed = [](const std::string& account, const std::string& text, const std::string& key) {
    return PendingPost{account, NewPost{text, "alias", "bbs"}, key};
  };
  // The same key in one batch, and the text changed: still the first post.
  auto out = store->StorePosts({keyed("a", "hello", "k1"), keyed("a", "other", "k1")}, {}, kNow);
  EXPECT_EQ(out[0].verdict, PostVerdict::Stored);
  // The second post's text is dropped: a known key answers with the first post's id, whatever else
  // was sent.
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
  // 30 days are 2,592,000,000 ms, more than a 32-bit int holds, hence the 64-bit factor. One
  // millisecond past that, the same key makes a new post.
  EXPECT_EQ(store->StorePosts({keyed("a", "hello", "k1")}, {}, later)[0].verdict,
            PostVerdict::Stored);
  // Stored are "hello" from a, "hello" from b, "new", and "hello" again after 30 days; the two
  // repeats of a key left no row.
  EXPECT_EQ(store->ListOneliners(true, 0).size(), 4u);
}

TEST_F(StoreTest, ImportKeepsOrderAndTimes) {
  auto store = OpenStore();
  // The ids of 0 are not used: the database numbers the rows itself in the order given, so an
  // import has to be passed oldest first for the wall to come out newest first.
  auto ids = store->Import(
      {{0, "old", "A", "B", 100, std::nullopt}, {0, "new", "C", "D", 200, std::nullopt}});
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
  auto wall = store->ReadWall(14).newestFirst;
  ASSERT_EQ(wall.size(), 2u);
  EXPECT_EQ(wall[0].text, "new");
  EXPECT_EQ(wall[0].postedSeconds, 200);
  // Imported without an account, and listed that way instead of under an empty name.
  EXPECT_FALSE(store->ListOneliners(false, 14)[0].entry.account);
}

TEST_F(StoreTest, DataSurvivesReopening) {
  {
    // The inner block closes the store before the file is opened again, so what is read below must
    // come from disk.
    auto store = OpenStore();
    store->AddAccount("a", "h", kNow);
    store->StorePosts({Post("a", "kept")}, {}, kNow);
  }
  auto store = OpenStore(OpenMode::MustExist);
  EXPECT_TRUE(store->FindAccount("a"));
  EXPECT_EQ(store->ReadWall(14).newestFirst.at(0).text, "kept");
}

}  // namespace

namespace {

// A database as a hub of schema 2 left it, with one account, two
// one-liners (one removed) and a key.
void MakeSchema2(const std::string& path) {
  // A failed ASSERT in here returns from this helper only; the calling test carries on and fails
  // at its own checks.
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The first row, id 1, is on the wall and holds key k1; the second, id 2, was removed at 3000
  // and has no key. There is no table for bans, moderation or a hub id, so the upgrade has to
  // supply what those need.
  const char* sql = R"sql(
    PRAGMA journal_mode=WAL;
    CREATE TABLE accounts (name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
      password_hash TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, created_ms INTEGER NOT NULL);
    CREATE TABLE oneliners (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL,
      alias TEXT NOT NULL, bbsname TEXT NOT NULL, account TEXT, posted_ms INTEGER NOT NULL,
      removed_ms INTEGER, idempotency_key TEXT);
    CREATE INDEX oneliners_by_account ON oneliners (account, posted_ms);
    CREATE INDEX oneliners_by_text ON oneliners (account, text, posted_ms);
    CREATE INDEX oneliners_by_key ON oneliners (account, idempotency_key)
      WHERE idempotency_key IS NOT NULL;
    INSERT INTO accounts VALUES ('bbs1', 'h', 1, 1);
    INSERT INTO oneliners (text, alias, bbsname, account, posted_ms, removed_ms, idempotency_key)
      VALUES ('kept', 'Sam', 'Cave', 'bbs1', 1000, NULL, 'k1'),
             ('gone', 'Sam', 'Cave', 'bbs1', 2000, 3000, NULL);
    PRAGMA application_id=1903650914;
    PRAGMA user_version=2;
  )sql";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Reduces a list to its ids in the same order, so one comparison checks both content and sorting.
// There are two overloads because a StoredOneliner wraps its entry, while a WallEntry has the id
// itself.
std::vector<std::int64_t> Ids(const std::vector<StoredOneliner>& list) {
  std::vector<std::int64_t> ids;
  ids.reserve(list.size());
  for (const StoredOneliner& o : list) ids.push_back(o.entry.id);
  return ids;
}

std::vector<std::int64_t> Ids(const std::vector<WallEntry>& list) {
  std::vector<std::int64_t> ids;
  ids.reserve(list.size());
  for (const WallEntry& e : list) ids.push_back(e.id);
  return ids;
}

}  // namespace

TEST_F(StoreTest, ASchema2DatabaseIsUpgradedKeepingEverything) {
  MakeSchema2(path);
  auto store = OpenStore(OpenMode::MustExist);
  ASSERT_TRUE(store);
  sqlite3* db;
  // A raw connection reads the version straight from the file, without relying on what the store
  // says.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), 3);
  sqlite3_finalize(version);
  sqlite3_close(db);
  // The old file had no hub id, so the upgrade must have made one; asking twice shows that it
  // isn't made anew for each call.
  EXPECT_EQ(store->HubId().size(), 32u);
  EXPECT_EQ(store->HubId(), store->HubId());
  auto all = store->ListOneliners(true, 0);
  ASSERT_EQ(Ids(all), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(all[0].removedMs, 3000);
  // A removal from before bans existed counts as done by hand, so lifting a ban wouldn't bring it
  // back.
  EXPECT_FALSE(all[0].removedByBan);
  EXPECT_EQ(all[1].entry.account, "bbs1");
  // The key still answers a retry; a ban and a restore work on the old rows.
  auto retry = store->StorePosts({PendingPost{"bbs1", NewPost{"x", "a", "b"}, "k1"}}, {}, 1500);
  EXPECT_EQ(retry[0].verdict, PostVerdict::RepeatOfKey);
  ModerationResult restored;
  EXPECT_EQ(store->Restore(2, kNow, "op", restored), RestoreResult::Restored);
  // Only "kept" matches, so the ban takes one one-liner, the one that came from the old file.
  EXPECT_EQ(store->AddBan(Ban{0, BanKind::kWords, "kept"}, kNow, "op").oneliners.size(), 1u);
}

// Follows one ban through its life: a dry run, adding it, refusing new posts, and lifting it.
TEST_F(StoreTest, BansRefusePostsAndTakeTheirMatchesOffUntilLifted) {
  auto store = OpenStore();
  store->StorePosts({Post("a", "buy warez here"), Post("a", "hello"), Post("b", "more warez")}, {},
                    kNow);
  Ban ban{0, BanKind::kWords, "WAREZ"};
  // The pattern is in capitals and the posts are not, so matching ignores case. Results come
  // newest first: 3, then 1.
  EXPECT_EQ(Ids(store->MatchingOneliners(ban)), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(store->ReadWall(14).newestFirst.size(), 3u);  // a dry run changes nothing
  ModerationResult added = store->AddBan(ban, kNow, "op");
  EXPECT_EQ(added.id, 1);
  EXPECT_EQ(Ids(added.oneliners), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(Ids(store->ReadWall(14).newestFirst), (std::vector<std::int64_t>{2}));
  // A post it matches is refused, naming the ban; others go on.
  auto out = store->StorePosts({Post("c", "warez!"), Post("c", "fine")}, {}, kNow + 1);
  EXPECT_EQ(out[0].verdict, PostVerdict::Banned);
  // For a Banned verdict, id is the number of the ban and not of a one-liner.
  EXPECT_EQ(out[0].id, 1);
  EXPECT_EQ(out[1].verdict, PostVerdict::Stored);
  auto bans = store->ListBans();
  ASSERT_EQ(bans.size(), 1u);
  // Counts the one-liners taken off the wall, not the post that was refused afterwards.
  EXPECT_EQ(bans[0].takenOff, 2);
  EXPECT_EQ(bans[0].ban.pattern, "WAREZ");
  // A one-liner removed by hand stays removed when the ban goes.
  EXPECT_EQ(store->Remove(2, kNow, "op"), RemoveResult::Removed);
  ModerationResult lifted = store->RemoveBan(1, kNow + 2, "op");
  EXPECT_TRUE(lifted.found);
  // Lists just the two that the ban had taken; 2 was removed by hand and is left out.
  EXPECT_EQ(Ids(lifted.oneliners), (std::vector<std::int64_t>{3, 1}));
  // "fine" has id 4, directly after 3: the refused "warez!" used up no id.
  EXPECT_EQ(Ids(store->ReadWall(14).newestFirst), (std::vector<std::int64_t>{4, 3, 1}));
  EXPECT_FALSE(store->RemoveBan(1, kNow, "op").found);
  EXPECT_TRUE(store->ListBans().empty());
}

TEST_F(StoreTest, EachModerationIsLoggedWithWhatItChanged) {
  auto store = OpenStore();
  store->AddAccount("neon", "h", kNow);
  store->StorePosts({PendingPost{"neon", NewPost{"one", "Pixel", "Cave"}, ""}}, {}, kNow);
  // Marks the place in the log, so that only entries made after this point are compared.
  std::int64_t before = store->LastModerationId();
  EXPECT_EQ(store->Remove(1, kNow, "alice"), RemoveResult::Removed);
  EXPECT_EQ(store->Remove(1, kNow, "alice"), RemoveResult::AlreadyRemoved);  // no change, no entry
  ModerationResult r;
  EXPECT_EQ(store->Restore(1, kNow, "bob", r), RestoreResult::Restored);
  EXPECT_EQ(store->Restore(1, kNow, "bob", r), RestoreResult::NotRemoved);
  EXPECT_EQ(store->Restore(9, kNow, "bob", r), RestoreResult::NotFound);
  // Found without regard to case, yet the log line below names the account as stored, "neon".
  EXPECT_TRUE(store->RemoveAccount("NEON", kNow, "carol", r));
  EXPECT_EQ(r.id, 1);  // its one-liners, which stay
  EXPECT_FALSE(store->RemoveAccount("neon", kNow, "carol", r));
  // The alias pattern has the form alias@bbs: "pixel" matches "Pixel" without case, and * stands
  // for any board, here "Cave".
  store->AddBan(Ban{0, BanKind::kAlias, "pixel@*"}, kNow, "dave");
  store->RemoveBan(1, kNow, "dave");
  std::vector<std::string> lines;
  // Nine moderation calls were made, but only the five that changed something are logged, oldest
  // first, each with its actor.
  for (const ModerationEntry& m : store->ModerationSince(before))
    lines.push_back(m.actor + ": " + m.action);
  std::vector<std::string> expected = {
      "alice: removed one-liner 1 (alias \"Pixel\" at \"Cave\", account neon)",
      "bob: restored one-liner 1 (alias \"Pixel\" at \"Cave\", account neon)",
      "carol: removed the account neon (its 1 one-liner stays, marked with its name)",
      "dave: added ban 1 (alias \"pixel@*\"): took 1 one-liner off the wall (1)",
      "dave: removed ban 1 (alias \"pixel@*\"): put 1 one-liner back on the wall (1)",
  };
  EXPECT_EQ(lines, expected);
  // The account is gone, its name stays on its one-liner.
  auto listed = store->ListOneliners(false, 14);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].entry.account, "neon");
  // The name is kept on the one-liner and the flag says that no such account exists any more, so
  // the two must be read together.
  EXPECT_TRUE(listed[0].accountGone);
  EXPECT_FALSE(store->FindAccount("neon"));
}

TEST_F(StoreTest, PagesByIdAroundRemovedOnes) {
  auto store = OpenStore();
  std::vector<PendingPost> posts;
  for (int i = 1; i <= 10; ++i) {
    std::string text = "t";
    text += std::to_string(i);  // ("t" + ... trips GCC 12's -Wrestrict for arm64)
    posts.push_back(Post("a", text));
  }
  store->StorePosts(posts, RateLimits{0, 0}, kNow);
  // Leaves a gap in the middle, so the pages below must step over id 5 and still be full.
  store->Remove(5, kNow, "op");
  using V = std::vector<std::int64_t>;
  // The fields are the page size, an upper bound and a lower bound on the id, both exclusive. With
  // no bound the page starts at the newest.
  EXPECT_EQ(Ids(store->ReadPage({3, std::nullopt, std::nullopt})), (V{10, 9, 8}));
  // Below 7 come 6, 4 and 3: the removed 5 doesn't use up a place on the page.
  EXPECT_EQ(Ids(store->ReadPage({3, 7, std::nullopt})), (V{6, 4, 3}));
  EXPECT_EQ(Ids(store->ReadPage({3, std::nullopt, 3})), (V{7, 6, 4}));  // right after 3
  // Only 10 lies above 9, so the page is shorter than its size.
  EXPECT_EQ(Ids(store->ReadPage({3, std::nullopt, 9})), (V{10}));
  // Nothing lies below 1, which gives an empty page and not an error.
  EXPECT_EQ(Ids(store->ReadPage({3, 1, std::nullopt})), V{});
  EXPECT_EQ(store->CountOnWall(), 9);
}

TEST_F(StoreTest, ACopyIsTheWholeDatabase) {
  auto store = OpenStore();
  store->AddAccount("a", "h", kNow);
  store->StorePosts({Post("a", "kept")}, {}, kNow);
  std::string copy = dir.File("copy.sqlite");
  // The target already exists as an empty file when the copy is made.
  std::ofstream(copy).close();
  // CopyInto reports failure as text; an empty string means that it worked.
  ASSERT_EQ(store->CopyInto(copy), "");
  std::string error;
  auto opened = HubStore::Open(copy, OpenMode::MustExist, error);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(opened->ReadWall(14).newestFirst.at(0).text, "kept");
  EXPECT_TRUE(opened->FindAccount("a"));
  // The hub id travels with the data, so a restored copy counts as the same hub.
  EXPECT_EQ(opened->HubId(), store->HubId());
  // The directory doesn't exist, so the copy must come back with an error text.
  EXPECT_NE(store->CopyInto(dir.File("no/such/dir.sqlite")), "");
}
