#include "hub/edge/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "hub/edge/files.h"
#include "hub/logic/post_decision.h"

namespace {

// 'qwhb': marks a database as the hub's, so a wrong --db is noticed.
constexpr int kApplicationId = 0x71776862;
constexpr int kSchemaVersion = 2;
// The database and (SQLite gives them the database's mode) its WAL and
// shared-memory files hold the password hashes: the owner's alone.
constexpr mode_t kFileMode = 0600;
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS oneliners (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  alias TEXT NOT NULL,
  bbsname TEXT NOT NULL,
  account TEXT,
  posted_ms INTEGER NOT NULL,
  removed_ms INTEGER,
  idempotency_key TEXT
);
CREATE INDEX IF NOT EXISTS oneliners_by_account ON oneliners (account, posted_ms);
CREATE INDEX IF NOT EXISTS oneliners_by_text ON oneliners (account, text, posted_ms);
CREATE INDEX IF NOT EXISTS oneliners_by_key ON oneliners (account, idempotency_key)
  WHERE idempotency_key IS NOT NULL;
)sql";

// Schema 1 to 2: the posts' keys, and no change counter (the server now
// asks SQLite's data_version instead, on one connection).
constexpr const char* kUpgradeFrom1 = R"sql(
ALTER TABLE oneliners ADD COLUMN idempotency_key TEXT;
CREATE INDEX IF NOT EXISTS oneliners_by_key ON oneliners (account, idempotency_key)
  WHERE idempotency_key IS NOT NULL;
DROP TRIGGER IF EXISTS oneliners_inserted;
DROP TRIGGER IF EXISTS oneliners_updated;
DROP TRIGGER IF EXISTS oneliners_deleted;
DROP TABLE IF EXISTS changes;
)sql";

// Slots of the prepared statements a connection keeps.
enum Slot {
  kDataVersion,
  kFindKey,
  kFindAccount,
  kWall,
  kRecentCount,
  kRecentSame,
  kInsert,
  kSlots,
};

// Root setting up a hub that a user of its own serves (a service's state
// directory): the new database goes to the directory's owner and group, or
// that user could not open it. SQLite gives the WAL and shared-memory files
// that root makes the database's owner in the same way.
int GiveToDirectoryOwner(int fd, const std::string& path) {
  if (::geteuid() != 0) return 0;
  struct stat dir {};
  if (::stat(DirectoryOf(path).c_str(), &dir) != 0) return -1;
  if (dir.st_uid == 0) return 0;
  return ::fchown(fd, dir.st_uid, dir.st_gid);
}

// Creates the file for a new database with the hub's mode; an existing one
// is left as it is. "" or the reason it cannot be made.
std::string CreateDatabaseFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    int err = errno;
    // It exists (in a directory this user may not write, open says EACCES).
    struct stat st {};
    if (err == EEXIST || ::stat(path.c_str(), &st) == 0) return "";
    return std::strerror(err);
  }
  // The umask may have taken bits the owner needs.
  int rc = ::fchmod(fd, kFileMode);
  if (rc == 0) rc = GiveToDirectoryOwner(fd, path);
  int err = errno;
  ::close(fd);
  if (rc == 0) return "";
  ::unlink(path.c_str());  // an empty file of the wrong owner would stand in the way
  return std::strerror(err);
}

}  // namespace

// A prepared statement, reset and unbound after each use.
class Statement {
 public:
  Statement(HubStore& store, const char* sql, bool persistent) : store_(store) {
    int rc = sqlite3_prepare_v3(store.db_, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                &stmt_, nullptr);
    if (rc != SQLITE_OK) store.Fail("preparing a statement");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& Bind(int i, std::string_view v) {
    Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while there is a row; false when done.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    store_.Fail("running a statement");  // the owner's ResetOnExit resets it
  }
  void Done() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) store_.Fail("binding a value");
  }
  HubStore& store_;
  sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// Resets a statement when the scope ends, also when it throws, so a cached
// statement never holds a read transaction open.
struct ResetOnExit {
  explicit ResetOnExit(Statement& s) : statement(s) {}
  ~ResetOnExit() { statement.Done(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  Statement& statement;
};

}  // namespace

// A transaction that rolls back unless committed.
class StoreTransaction {
 public:
  StoreTransaction(HubStore& store, const char* begin) : store_(store) { store_.Exec(begin); }
  ~StoreTransaction() {
    if (open_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;
  void Commit() {
    store_.Exec("COMMIT");
    open_ = false;
  }

 private:
  HubStore& store_;
  bool open_ = true;
};

std::int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HubStore::HubStore(sqlite3* db) : db_(db), statements_(kSlots) {}

HubStore::~HubStore() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

void HubStore::Fail(std::string_view what) {
  std::string message = std::string(what) + ": " + sqlite3_errmsg(db_);
  throw StoreFailure(message);
}

void HubStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw StoreFailure(message);
  }
}

Statement& HubStore::Prepared(int slot, const char* sql) {
  auto& s = statements_[static_cast<std::size_t>(slot)];
  if (!s) s = std::make_unique<Statement>(*this, sql, true);
  return *s;
}

std::int64_t HubStore::ApplicationId() {
  Statement probe(*this, "PRAGMA application_id", false);
  std::int64_t id = probe.Step() ? probe.Int(0) : 0;
  probe.Done();
  return id;
}

bool HubStore::IsEmptyOrHubs() {
  // Tables first, the mark after: the hub's set-up commits both at once, so
  // tables seen mean a mark that can be seen too.
  Statement tables(*this, "SELECT count(*) FROM sqlite_master", false);
  std::int64_t count = tables.Step() ? tables.Int(0) : 0;
  tables.Done();
  return count == 0 || ApplicationId() == kApplicationId;
}

std::string HubStore::SwitchToWal() {
  // Changing the journal mode takes a lock for which SQLite does not wait
  // (it would risk a deadlock), so a second process setting up the same new
  // database at the same moment retries here.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (true) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
    std::string mode;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) return mode;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) Fail("setting WAL mode");
    if (std::chrono::steady_clock::now() > giveUp) Fail("setting WAL mode");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::unique_ptr<HubStore> HubStore::Open(const std::string& path, OpenMode mode,
                                         std::string& error) {
  if (mode == OpenMode::CreateIfMissing) {
    std::string problem = CreateDatabaseFile(path);
    if (!problem.empty()) {
      error = "cannot open the database " + path + ": " + problem;
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: the file was made above, with its mode, or must exist.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    error =
        "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::unique_ptr<HubStore> store(new HubStore(db));
  try {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // Someone else's database is left as it is: looked at, not touched. A
    // command that only uses a hub sets none up, not even in an empty file.
    bool marked = store->ApplicationId() == kApplicationId;
    if (!marked && (mode == OpenMode::MustExist || !store->IsEmptyOrHubs())) {
      error = path + " is not a quipwal-hub database";
      return nullptr;
    }
    // WAL lets the command line change the database while the server reads
    // it; FULL makes each commit durable when it returns.
    std::string journal = store->SwitchToWal();
    if (journal != "wal") {
      error = "cannot put the database " + path + " in WAL mode (journal mode " + journal + ")";
      return nullptr;
    }
    store->Exec("PRAGMA synchronous=FULL");
    store->Exec("PRAGMA journal_size_limit=16777216");
    if (store->ApplicationId() != kApplicationId) {
      // Looked at again under the write lock: another process may be
      // setting up the same new database right now.
      StoreTransaction tx(*store, "BEGIN IMMEDIATE");
      if (!store->IsEmptyOrHubs()) {
        error = path + " is not a quipwal-hub database";
        return nullptr;
      }
      if (store->ApplicationId() != kApplicationId) {
        store->Exec(kSchema);
        store->Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
        store->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      }
      tx.Commit();
    }
    Statement version(*store, "PRAGMA user_version", false);
    std::int64_t v = version.Step() ? version.Int(0) : 0;
    version.Done();
    if (v > kSchemaVersion) {
      error = path + " was made by a newer quipwal-hub (schema " + std::to_string(v) + ")";
      return nullptr;
    }
    if (v < kSchemaVersion) store->Upgrade(v);
  } catch (const StoreFailure& e) {
    error = "cannot use the database " + path + ": " + e.what();
    return nullptr;
  }
  return store;
}

void HubStore::Upgrade(std::int64_t fromVersion) {
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  Statement version(*this, "PRAGMA user_version", false);
  std::int64_t v = version.Step() ? version.Int(0) : 0;
  version.Done();
  if (v != fromVersion) return;  // another process upgraded it meanwhile
  if (v == 1) Exec(kUpgradeFrom1);
  Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  tx.Commit();
}

bool HubStore::Writable() {
  if (sqlite3_db_readonly(db_, "main") != 0) return false;
  // Taking the write lock opens the WAL for writing, which a read-only
  // directory or WAL file refuses.
  try {
    StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  } catch (const StoreFailure&) {
    return false;
  }
  return true;
}

bool HubStore::AddAccount(std::string_view name, std::string_view passwordHash,
                          std::int64_t nowMs) {
  Statement insert(*this,
                   "INSERT INTO accounts (name, password_hash, enabled, created_ms) "
                   "VALUES (?1, ?2, 1, ?3) ON CONFLICT (name) DO NOTHING",
                   false);
  ResetOnExit reset(insert);
  insert.Bind(1, name).Bind(2, passwordHash).Bind(3, nowMs).Step();
  return sqlite3_changes(db_) == 1;
}

bool HubStore::SetPasswordHash(std::string_view name, std::string_view passwordHash) {
  Statement update(*this, "UPDATE accounts SET password_hash = ?2 WHERE name = ?1", false);
  ResetOnExit reset(update);
  update.Bind(1, name).Bind(2, passwordHash).Step();
  return sqlite3_changes(db_) == 1;
}

bool HubStore::SetEnabled(std::string_view name, bool enabled) {
  Statement update(*this, "UPDATE accounts SET enabled = ?2 WHERE name = ?1", false);
  ResetOnExit reset(update);
  update.Bind(1, name).Bind(2, std::int64_t{enabled ? 1 : 0}).Step();
  return sqlite3_changes(db_) == 1;
}

std::optional<AccountRow> HubStore::FindAccount(std::string_view name) {
  Statement& find =
      Prepared(kFindAccount, "SELECT name, password_hash, enabled FROM accounts WHERE name = ?1");
  ResetOnExit reset(find);
  if (!find.Bind(1, name).Step()) return std::nullopt;
  return AccountRow{find.Text(0), find.Text(1), find.Int(2) != 0};
}

std::vector<AccountSummary> HubStore::ListAccounts() {
  Statement list(*this,
                 "SELECT a.name, a.enabled, a.created_ms, count(o.id), max(o.posted_ms) "
                 "FROM accounts a LEFT JOIN oneliners o ON o.account = a.name "
                 "GROUP BY a.name ORDER BY a.name",
                 false);
  ResetOnExit reset(list);
  std::vector<AccountSummary> out;
  while (list.Step()) {
    AccountSummary a;
    a.name = list.Text(0);
    a.enabled = list.Int(1) != 0;
    a.createdMs = list.Int(2);
    a.posts = list.Int(3);
    if (!list.IsNull(4)) a.lastPostMs = list.Int(4);
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<PostOutcome> HubStore::StorePosts(const std::vector<PendingPost>& posts,
                                              const RateLimits& limits, std::int64_t nowMs) {
  Statement& recent = Prepared(kRecentCount,
                               "SELECT count(*) FROM (SELECT 1 FROM oneliners "
                               "WHERE account = ?1 AND posted_ms > ?2 LIMIT ?3)");
  Statement& same = Prepared(kRecentSame,
                             "SELECT 1 FROM oneliners "
                             "WHERE account = ?1 AND text = ?2 AND posted_ms > ?3 LIMIT 1");
  Statement& insert =
      Prepared(kInsert,
               "INSERT INTO oneliners (text, alias, bbsname, account, posted_ms, idempotency_key) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  Statement& byKey =
      Prepared(kFindKey,
               "SELECT id FROM oneliners WHERE account = ?1 AND idempotency_key = ?2 "
               "AND posted_ms > ?3 ORDER BY id LIMIT 1");
  std::vector<PostOutcome> out;
  out.reserve(posts.size());
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  for (const PendingPost& p : posts) {
    // A retry of a post that was stored: its first answer again, before any
    // limit (the first one passed them), and nothing stored.
    if (!p.idempotencyKey.empty()) {
      ResetOnExit reset(byKey);
      byKey.Bind(1, p.account).Bind(2, p.idempotencyKey).Bind(3, nowMs - kIdempotencyWindowMs);
      if (byKey.Step()) {
        out.push_back({PostVerdict::RepeatOfKey, byKey.Int(0)});
        continue;
      }
    }
    if (limits.postsPerMinute > 0) {
      ResetOnExit reset(recent);
      recent.Bind(1, p.account).Bind(2, nowMs - 60000).Bind(3, std::int64_t{limits.postsPerMinute});
      if (recent.Step() && recent.Int(0) >= limits.postsPerMinute) {
        out.push_back({PostVerdict::TooMany, 0});
        continue;
      }
    }
    if (limits.repeatWindowSeconds > 0) {
      ResetOnExit reset(same);
      same.Bind(1, p.account)
          .Bind(2, p.post.text)
          .Bind(3, nowMs - std::int64_t{limits.repeatWindowSeconds} * 1000);
      if (same.Step()) {
        out.push_back({PostVerdict::Repeated, 0});
        continue;
      }
    }
    {
      ResetOnExit reset(insert);
      insert.Bind(1, p.post.text)
          .Bind(2, p.post.alias)
          .Bind(3, p.post.bbsName)
          .Bind(4, p.account)
          .Bind(5, nowMs);
      if (p.idempotencyKey.empty()) {
        insert.BindNull(6);
      } else {
        insert.Bind(6, p.idempotencyKey);
      }
      insert.Step();
    }
    out.push_back({PostVerdict::Stored, sqlite3_last_insert_rowid(db_)});
  }
  tx.Commit();
  return out;
}

std::int64_t HubStore::DataVersion() {
  Statement& version = Prepared(kDataVersion, "PRAGMA data_version");
  ResetOnExit reset(version);
  return version.Step() ? version.Int(0) : 0;
}

WallSnapshot HubStore::ReadWall(int maxEntries) {
  WallSnapshot snapshot;
  Statement& wall = Prepared(kWall,
                             "SELECT id, text, alias, bbsname, posted_ms FROM oneliners "
                             "WHERE removed_ms IS NULL ORDER BY id DESC LIMIT ?1");
  ResetOnExit reset(wall);
  wall.Bind(1, std::int64_t{maxEntries});
  while (wall.Step()) {
    snapshot.newestFirst.push_back(
        WallEntry{wall.Int(0), wall.Text(1), wall.Text(2), wall.Text(3), wall.Int(4) / 1000});
  }
  return snapshot;
}

std::vector<StoredOneliner> HubStore::ListOneliners(bool all, int limit) {
  Statement list(*this,
                 all ? "SELECT id, text, alias, bbsname, posted_ms, account, removed_ms "
                       "FROM oneliners ORDER BY id DESC"
                     : "SELECT id, text, alias, bbsname, posted_ms, account, removed_ms "
                       "FROM oneliners WHERE removed_ms IS NULL ORDER BY id DESC LIMIT ?1",
                 false);
  ResetOnExit reset(list);
  if (!all) list.Bind(1, std::int64_t{limit});
  std::vector<StoredOneliner> out;
  while (list.Step()) {
    StoredOneliner o;
    o.entry = WallEntry{list.Int(0), list.Text(1), list.Text(2), list.Text(3), list.Int(4) / 1000};
    if (!list.IsNull(5)) o.account = list.Text(5);
    if (!list.IsNull(6)) o.removedMs = list.Int(6);
    out.push_back(std::move(o));
  }
  return out;
}

RemoveResult HubStore::Remove(std::int64_t id, std::int64_t nowMs) {
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  Statement find(*this, "SELECT removed_ms FROM oneliners WHERE id = ?1", false);
  RemoveResult result;
  {
    ResetOnExit reset(find);
    if (!find.Bind(1, id).Step()) return RemoveResult::NotFound;
    result = find.IsNull(0) ? RemoveResult::Removed : RemoveResult::AlreadyRemoved;
  }
  if (result == RemoveResult::Removed) {
    Statement update(*this, "UPDATE oneliners SET removed_ms = ?2 WHERE id = ?1", false);
    ResetOnExit reset(update);
    update.Bind(1, id).Bind(2, nowMs).Step();
  }
  tx.Commit();
  return result;
}

std::vector<std::int64_t> HubStore::Import(const std::vector<WallEntry>& oldestFirst) {
  Statement insert(*this,
                   "INSERT INTO oneliners (text, alias, bbsname, account, posted_ms) "
                   "VALUES (?1, ?2, ?3, NULL, ?4)",
                   false);
  std::vector<std::int64_t> ids;
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  for (const WallEntry& e : oldestFirst) {
    ResetOnExit reset(insert);
    insert.Bind(1, e.text)
        .Bind(2, e.alias)
        .Bind(3, e.bbsName)
        .Bind(4, e.postedSeconds * 1000)
        .Step();
    ids.push_back(sqlite3_last_insert_rowid(db_));
  }
  tx.Commit();
  return ids;
}
