/*
 * Keeps the accounts, one-liners, bans and moderation log in one SQLite database. Open makes or
 * checks the file, puts it in WAL mode, creates or upgrades the schema and returns a store that
 * owns the connection. The methods run their SQL through Statement, kept in a slot by Prepared or
 * made for one call, and SQLite's errors there are thrown as StoreFailure. Changes that look
 * before they write take the write lock first, so what they read still holds when they write. The
 * connection has no mutex of its own, so two threads must not use one store at once.
 */
#include "hub/edge/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "hub/edge/files.h"
#include "hub/logic/post_decision.h"

namespace {

// 'qwhb': marks a database as the hub's, so a wrong --db is noticed.
constexpr int kApplicationId = 0x71776862;
// Kept in user_version. Raising it takes a new step in Upgrade and the same change in the tables
// above a new database's mark: such a database is built from kSchema and kTablesOf3 and does not
// pass through Upgrade.
constexpr int kSchemaVersion = 3;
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
  idempotency_key TEXT,
  removed_by_ban INTEGER
);
CREATE INDEX IF NOT EXISTS oneliners_by_account ON oneliners (account, posted_ms);
CREATE INDEX IF NOT EXISTS oneliners_by_text ON oneliners (account, text, posted_ms);
CREATE INDEX IF NOT EXISTS oneliners_by_key ON oneliners (account, idempotency_key)
  WHERE idempotency_key IS NOT NULL;
)sql";

// What schema 3 added (also in a new database): bans, the one-liners a ban
// took off, the moderation log, and the hub's own id (its Atom feed's).
constexpr const char* kTablesOf3 = R"sql(
CREATE TABLE IF NOT EXISTS bans (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  pattern TEXT NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS moderation_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at_ms INTEGER NOT NULL,
  actor TEXT NOT NULL,
  action TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS hub_facts (
  name TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT OR IGNORE INTO hub_facts (name, value) VALUES ('id', lower(hex(randomblob(16))));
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

// Schema 2 to 3: which ban took a one-liner off the wall (kTablesOf3 follows).
constexpr const char* kUpgradeFrom2 = R"sql(
ALTER TABLE oneliners ADD COLUMN removed_by_ban INTEGER;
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
  kBans,
  // No statement but their number, which sizes statements_ in the constructor; new slots go above
  // it.
  kSlots,
};

// Root setting up a hub that a user of its own serves (a service's state
// directory): the new database goes to the directory's owner and group, or
// that user could not open it. SQLite gives the WAL and shared-memory files
// that root makes the database's owner in the same way.
int GiveToDirectoryOwner(int fd, const std::string& path) {
  // Another user owns the file it has just made, and could not give it away. Returns 0, or -1 with
  // errno set for the caller to read.
  if (::geteuid() != 0) return 0;
  struct stat dir {};
  if (::stat(DirectoryOf(path).c_str(), &dir) != 0) return -1;
  if (dir.st_uid == 0) return 0;
  return ::fchown(fd, dir.st_uid, dir.st_gid);
}

// Creates the file for a new database with the hub's mode; an existing one
// is left as it is. "" or the reason it cannot be made.
std::string CreateDatabaseFile(const std::string& path) {
  // O_EXCL fails when the file exists, so the chmod and chown below touch a file made here and not
  // a database that was there before.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    // Saved at once, since the stat below may overwrite errno.
    int err = errno;
    // It exists (in a directory this user may not write, open says EACCES).
    struct stat st {};
    if (err == EEXIST || ::stat(path.c_str(), &st) == 0) return "";
    return std::strerror(err);
  }
  // The umask may have taken bits the owner needs.
  int rc = ::fchmod(fd, kFileMode);
  if (rc == 0) rc = GiveToDirectoryOwner(fd, path);
  // Saved before close and unlink, which may overwrite it.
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
  // When preparing fails, the constructor throws and the destructor does not run. Nothing leaks by
  // that, as SQLite leaves the statement null on an error.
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
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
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
  // The result of sqlite3_reset is dropped because it repeats the error of the last step, which
  // Step has thrown already. With the bindings cleared, a parameter left unbound in the next use
  // is NULL and not the value of the last one.
  void Done() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    // The text comes first, the length second: asking for the text may convert the value, and the
    // byte count must be that of the converted form. A NULL column gives an empty string, so use
    // IsNull where the two differ.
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
  // If the begin fails, Exec throws and the destructor does not run, so no rollback is sent for a
  // transaction that was not opened.
  StoreTransaction(HubStore& store, const char* begin) : store_(store) { store_.Exec(begin); }
  ~StoreTransaction() {
    // The result is ignored: a destructor must not throw, and after some errors SQLite has rolled
    // back by itself, so that this one merely fails.
    if (open_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;
  void Commit() {
    // If this throws, open_ is still true and the destructor rolls back, so a failed commit leaves
    // no transaction open on the connection.
    store_.Exec("COMMIT");
    open_ = false;
  }

 private:
  HubStore& store_;
  bool open_ = true;
};

std::int64_t WallClockMs() {
  // The system clock, because the times are stored and must mean the same to another process or
  // after a restart. It can be set back, so the waits in this code use steady_clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HubStore::HubStore(sqlite3* db) : db_(db), statements_(kSlots) {}

HubStore::~HubStore() {
  // The statements must go before their connection. As members they would be destroyed after this
  // body, and sqlite3_close_v2 would keep the connection half alive until then.
  statements_.clear();
  sqlite3_close_v2(db_);
}

// Call it right after the call that failed: sqlite3_errmsg tells of the connection's latest one.
// It throws, so nothing after it runs.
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

// The SQL is used when a slot is first asked for; later calls get the kept statement whatever text
// they pass, so a slot must go with one fixed text. If preparing throws, the slot stays empty and
// the next call tries again.
Statement& HubStore::Prepared(int slot, const char* sql) {
  auto& s = statements_[static_cast<std::size_t>(slot)];
  if (!s) s = std::make_unique<Statement>(*this, sql, true);
  return *s;
}

// A database nobody has marked gives 0, SQLite's default, which is not kApplicationId.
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
    // Plain SQLite calls and not Statement, which would throw on a busy database before the code
    // could be looked at and the switch tried again.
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
    // This is the mode now in force and need not be "wal": where SQLite cannot switch, it answers
    // with the mode it kept and reports no error. So Open compares the text.
    if (rc == SQLITE_OK) return mode;
    // Extended codes carry detail above the low byte, so that byte alone is compared:
    // SQLITE_BUSY_SNAPSHOT is 517, or 0x205, and masked it is 5, SQLITE_BUSY.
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
    // A failed open mostly still gives a connection, which holds the fuller message and must be
    // closed; it is null when there was no memory for one.
    error =
        "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // From here the store owns db, so the early returns and the catch below close it too.
  std::unique_ptr<HubStore> store(new HubStore(db));
  try {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // Someone else's database is left as it is: looked at, not touched. A
    // command that only uses a hub sets none up, not even in an empty file.
    bool marked = store->ApplicationId() == kApplicationId;
    // A marked database passes in both modes. An unmarked one passes just when it may be created
    // and is empty; IsEmptyOrHubs reads the mark again, in case another process has finished the
    // set-up since the line above.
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
    // A setting of the connection, not of the file, so it is made at each open.
    store->Exec("PRAGMA synchronous=FULL");
    // How much of the WAL file stays on disk after a checkpoint: 16777216 bytes are 16 MiB.
    store->Exec("PRAGMA journal_size_limit=16777216");
    if (store->ApplicationId() != kApplicationId) {
      // Looked at again under the write lock: another process may be
      // setting up the same new database right now.
      StoreTransaction tx(*store, "BEGIN IMMEDIATE");
      if (!store->IsEmptyOrHubs()) {
        error = path + " is not a quipwal-hub database";
        return nullptr;
      }
      // The mark may have appeared while this process waited for the lock. Then the tables are
      // there already, and the commit below ends a transaction that wrote nothing.
      if (store->ApplicationId() != kApplicationId) {
        store->Exec(kSchema);
        store->Exec(kTablesOf3);
        store->Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
        store->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      }
      tx.Commit();
    }
    Statement version(*store, "PRAGMA user_version", false);
    std::int64_t v = version.Step() ? version.Int(0) : 0;
    // Ends this read, so that Upgrade takes the write lock without an older view of the database
    // still open on the connection.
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

// Runs the missing steps in one transaction: from schema 1 both blocks run, from 2 the second
// alone. When a step throws, the old tables and the old number stay, and the next Open starts
// again from there.
void HubStore::Upgrade(std::int64_t fromVersion) {
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  // Read again under the write lock, as Open read it before holding one.
  Statement version(*this, "PRAGMA user_version", false);
  std::int64_t v = version.Step() ? version.Int(0) : 0;
  version.Done();
  if (v != fromVersion) return;  // another process upgraded it meanwhile
  if (v <= 1) Exec(kUpgradeFrom1);
  if (v <= 2) {
    Exec(kUpgradeFrom2);
    Exec(kTablesOf3);
  }
  Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  tx.Commit();
}

bool HubStore::Writable() {
  if (sqlite3_db_readonly(db_, "main") != 0) return false;
  // Taking the write lock opens the WAL for writing, which a read-only
  // directory or WAL file refuses.
  try {
    // Nothing is written: the transaction ends with this block and rolls back, which gives the
    // lock up again.
    StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  } catch (const StoreFailure&) {
    return false;
  }
  return true;
}

// False when the name is taken: the conflict inserts no row, so the change count is 0. The column
// ignores ASCII case, so "Alpha" is refused where "alpha" exists.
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

// False when there is no such account. Setting the hash it already has still returns true, because
// SQLite counts the rows it matched, not those whose value differs.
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
  // The name is returned as stored, which may differ in case from the one asked for. The texts are
  // copied into the result before reset lets go of the row.
  return AccountRow{find.Text(0), find.Text(1), find.Int(2) != 0};
}

std::vector<AccountSummary> HubStore::ListAccounts() {
  // The LEFT JOIN keeps accounts without posts. For these count(o.id) skips the joined NULL and
  // gives 0, where count(*) would give 1, and max is NULL, so lastPostMs is not set. Removed
  // one-liners count as posts here.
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

// Gives one outcome per post, in the order of posts; PostWriter pairs the two by index. The checks
// go key, ban, rate, repeat, and the first that applies decides. A post stored earlier in the
// batch counts for the later ones, since the queries run in the same transaction. If anything
// throws, the whole batch is rolled back and no outcome is returned.
std::vector<PostOutcome> HubStore::StorePosts(const std::vector<PendingPost>& posts,
                                              const RateLimits& limits, std::int64_t nowMs) {
  // The inner LIMIT ends the count at the allowed number: with 10 a minute, an account with 1000
  // recent posts costs ten rows and gives 10, which is enough to refuse. Removed one-liners count
  // too.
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
  // A key belongs to its account, so two accounts may use the same one. Past kIdempotencyWindowMs
  // it no longer matches, and a post with it is stored as new.
  Statement& byKey =
      Prepared(kFindKey,
               "SELECT id FROM oneliners WHERE account = ?1 AND idempotency_key = ?2 "
               "AND posted_ms > ?3 ORDER BY id LIMIT 1");
  std::vector<PostOutcome> out;
  out.reserve(posts.size());
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  // Read in the transaction: a ban added a moment ago holds for this batch.
  BanList bans(Bans());
  for (const PendingPost& p : posts) {
    // A retry of a post that was stored: its first answer again, before any
    // limit (the first one passed them), and nothing stored.
    if (!p.idempotencyKey.empty()) {
      // The reset ends with this block, also on continue, so the kept statement is ready for the
      // next post.
      ResetOnExit reset(byKey);
      byKey.Bind(1, p.account).Bind(2, p.idempotencyKey).Bind(3, nowMs - kIdempotencyWindowMs);
      if (byKey.Step()) {
        out.push_back({PostVerdict::RepeatOfKey, byKey.Int(0)});
        continue;
      }
    }
    if (std::optional<std::int64_t> ban = bans.Match(p.post.text, p.post.alias, p.post.bbsName)) {
      // The number depends on the verdict: the ban's id here, the one-liner's for Stored and
      // RepeatOfKey, 0 for the other two.
      out.push_back({PostVerdict::Banned, *ban});
      continue;
    }
    if (limits.postsPerMinute > 0) {
      ResetOnExit reset(recent);
      // Strictly newer than a minute ago: with nowMs 100000 a post of 40001 counts and one of
      // 40000 does not. A limit of 0 or less skips this check.
      recent.Bind(1, p.account).Bind(2, nowMs - 60000).Bind(3, std::int64_t{limits.postsPerMinute});
      if (recent.Step() && recent.Int(0) >= limits.postsPerMinute) {
        out.push_back({PostVerdict::TooMany, 0});
        continue;
      }
    }
    if (limits.repeatWindowSeconds > 0) {
      ResetOnExit reset(same);
      // The text must be the same to the byte. With a window of 30 seconds and nowMs 100000, an
      // equal post of 70001 refuses this one, and one of 70000 lets it through.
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
        // NULL, not an empty text: the index by key leaves NULL out, so posts without a key take
        // no room in it.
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

// The value changes when another connection commits, in this process or another, and not for this
// connection's own commits. It has a meaning just in comparison with an earlier value from the
// same store.
std::int64_t HubStore::DataVersion() {
  Statement& version = Prepared(kDataVersion, "PRAGMA data_version");
  ResetOnExit reset(version);
  return version.Step() ? version.Int(0) : 0;
}

namespace {

constexpr const char* kEntryColumns = "o.id, o.text, o.alias, o.bbsname, o.posted_ms, o.account";

// Reads by position, so kEntryColumns, the start of kListing and the SELECT in ReadWall must keep
// the same six columns in the same order. The time is cut to whole seconds: 1999 ms becomes 1.
WallEntry EntryOf(Statement& row) {
  WallEntry e{row.Int(0), row.Text(1), row.Text(2), row.Text(3), row.Int(4) / 1000, std::nullopt};
  if (!row.IsNull(5)) e.account = row.Text(5);
  return e;
}

// The columns after kEntryColumns in a listing: removed, its ban, whether
// the account is gone.
constexpr const char* kListing =
    "SELECT o.id, o.text, o.alias, o.bbsname, o.posted_ms, o.account, o.removed_ms, "
    "o.removed_by_ban, o.account IS NOT NULL AND a.name IS NULL "
    "FROM oneliners o LEFT JOIN accounts a ON a.name = o.account ";

StoredOneliner ListedOf(Statement& row) {
  StoredOneliner o;
  o.entry = EntryOf(row);
  if (!row.IsNull(6)) o.removedMs = row.Int(6);
  if (!row.IsNull(7)) o.removedByBan = row.Int(7);
  // 1 when the row names an account that the join did not find. An imported one-liner names none
  // and gives 0.
  o.accountGone = row.Int(8) != 0;
  return o;
}

// How the log names a one-liner: never its text (the log keeps none).
std::string Described(const WallEntry& e) {
  std::string out =
      "one-liner " + std::to_string(e.id) + " (alias \"" + e.alias + "\" at \"" + e.bbsName + "\"";
  if (e.account) out += ", account " + *e.account;
  return out + ")";
}

std::string IdList(const std::vector<StoredOneliner>& list) {
  std::string out;
  for (const StoredOneliner& o : list) {
    if (!out.empty()) out += ", ";
    out += std::to_string(o.entry.id);
  }
  return out;
}

std::string CountText(std::size_t n) {
  return n == 1 ? "1 one-liner" : std::to_string(n) + " one-liners";
}

}  // namespace

// Sorted by id and not by time, so a clock that was set back cannot put a new one-liner below
// older ones.
WallSnapshot HubStore::ReadWall(int maxEntries) {
  WallSnapshot snapshot;
  Statement& wall = Prepared(kWall,
                             "SELECT id, text, alias, bbsname, posted_ms, account FROM oneliners "
                             "WHERE removed_ms IS NULL ORDER BY id DESC LIMIT ?1");
  ResetOnExit reset(wall);
  wall.Bind(1, std::int64_t{maxEntries});
  while (wall.Step()) snapshot.newestFirst.push_back(EntryOf(wall));
  return snapshot;
}

// The page is newest first in each case. With ids 1 to 10 on the wall and a limit of 3, before 8
// gives 7, 6, 5; since 4 reads 5, 6, 7 and turns them into 7, 6, 5; since 4 and before 10 together
// read downwards and give 9, 8, 7.
std::vector<WallEntry> HubStore::ReadPage(const PageQuery& query) {
  // Right after `since` means the oldest of those above it: read upwards,
  // then turn the page around.
  bool upwards = query.since && !query.before;
  std::string sql = std::string("SELECT ") + kEntryColumns +
                    " FROM oneliners o WHERE o.removed_ms IS NULL AND o.id < ?1 AND o.id > ?2"
                    " ORDER BY o.id " +
                    (upwards ? "ASC" : "DESC") + " LIMIT ?3";
  Statement page(*this, sql.c_str(), false);
  ResetOnExit reset(page);
  // A bound not given becomes one that shuts nothing out: ids start at 1, above 0, and stay below
  // the largest integer in practice.
  page.Bind(1, query.before.value_or(INT64_MAX))
      .Bind(2, query.since.value_or(0))
      .Bind(3, std::int64_t{query.limit});
  std::vector<WallEntry> out;
  while (page.Step()) out.push_back(EntryOf(page));
  if (upwards) std::reverse(out.begin(), out.end());
  return out;
}

// Goes through the table, as no index has removed_ms. PostWriter asks for it when it reads a full
// window again, and adds its own posts to the number in between.
std::int64_t HubStore::CountOnWall() {
  Statement count(*this, "SELECT count(*) FROM oneliners WHERE removed_ms IS NULL", false);
  ResetOnExit reset(count);
  return count.Step() ? count.Int(0) : 0;
}

bool HubStore::Answers(std::string& reason) {
  try {
    Statement probe(*this, "SELECT id FROM oneliners ORDER BY id DESC LIMIT 1", false);
    ResetOnExit reset(probe);
    // Whether there is a row does not matter: an empty table that can be read is an answer too,
    // and a failure throws.
    probe.Step();
    return true;
  } catch (const StoreFailure& e) {
    reason = e.what();
    return false;
  }
}

// With all set, removed one-liners are listed too and limit is not used.
std::vector<StoredOneliner> HubStore::ListOneliners(bool all, int limit) {
  std::vector<StoredOneliner> out;
  if (all) {
    EachOneliner(true, [&](const StoredOneliner& o) {
      out.push_back(o);
      return true;
    });
    return out;
  }
  Statement list(
      *this,
      (std::string(kListing) + "WHERE o.removed_ms IS NULL ORDER BY o.id DESC LIMIT ?1").c_str(),
      false);
  ResetOnExit reset(list);
  list.Bind(1, std::int64_t{limit});
  while (list.Step()) out.push_back(ListedOf(list));
  return out;
}

// Hands over one row at a time, newest first, so a long table is not held in memory; false from
// each ends the walk. The read stays open until then, also across what each does.
void HubStore::EachOneliner(bool all, const std::function<bool(const StoredOneliner&)>& each) {
  Statement list(
      *this,
      (std::string(kListing) + (all ? "" : "WHERE o.removed_ms IS NULL ") + "ORDER BY o.id DESC")
          .c_str(),
      false);
  ResetOnExit reset(list);
  while (list.Step()) {
    if (!each(ListedOf(list))) return;
  }
}

std::string HubStore::HubId() {
  Statement id(*this, "SELECT value FROM hub_facts WHERE name = 'id'", false);
  ResetOnExit reset(id);
  // The id is written once, by the INSERT OR IGNORE in kTablesOf3, as 16 random bytes in 32 hex
  // digits. A missing row gives a text of the same length.
  return id.Step() ? id.Text(0) : std::string(32, '0');
}

// Opens no transaction of its own: the callers below call it inside theirs, so that a change and
// its log entry are stored together or not at all.
void HubStore::LogModeration(std::int64_t nowMs, std::string_view actor, std::string_view action) {
  Statement insert(*this, "INSERT INTO moderation_log (at_ms, actor, action) VALUES (?1, ?2, ?3)",
                   false);
  ResetOnExit reset(insert);
  insert.Bind(1, nowMs).Bind(2, actor).Bind(3, action).Step();
}

// Oldest first, because PostWriter sets its mark to the id of each entry as it logs it and must
// end on the highest.
std::vector<ModerationEntry> HubStore::ModerationSince(std::int64_t afterId) {
  Statement list(*this,
                 "SELECT id, at_ms, actor, action FROM moderation_log WHERE id > ?1 ORDER BY id",
                 false);
  ResetOnExit reset(list);
  list.Bind(1, afterId);
  std::vector<ModerationEntry> out;
  while (list.Step())
    out.push_back(ModerationEntry{list.Int(0), list.Int(1), list.Text(2), list.Text(3)});
  return out;
}

std::int64_t HubStore::LastModerationId() {
  // max of an empty table is NULL; coalesce makes that 0, which lies below the first id, so
  // ModerationSince(0) gives the log from its start.
  Statement last(*this, "SELECT coalesce(max(id), 0) FROM moderation_log", false);
  ResetOnExit reset(last);
  return last.Step() ? last.Int(0) : 0;
}

namespace {

// find must be a kListing query with the id as its one parameter. Its read is over on return,
// before the caller updates the row.
std::optional<StoredOneliner> FindOneliner(Statement& find, std::int64_t id) {
  ResetOnExit reset(find);
  if (!find.Bind(1, id).Step()) return std::nullopt;
  return ListedOf(find);
}

}  // namespace

// Looks and writes under one write lock, so of two removals of the same id one gets Removed and
// the other AlreadyRemoved. The early returns roll back a transaction that wrote nothing.
// removed_by_ban stays NULL, which keeps RemoveBan from putting this one-liner back.
RemoveResult HubStore::Remove(std::int64_t id, std::int64_t nowMs, std::string_view actor) {
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  Statement find(*this, (std::string(kListing) + "WHERE o.id = ?1").c_str(), false);
  std::optional<StoredOneliner> found = FindOneliner(find, id);
  if (!found) return RemoveResult::NotFound;
  if (found->removedMs) return RemoveResult::AlreadyRemoved;
  {
    Statement update(*this, "UPDATE oneliners SET removed_ms = ?2 WHERE id = ?1", false);
    ResetOnExit reset(update);
    update.Bind(1, id).Bind(2, nowMs).Step();
  }
  LogModeration(nowMs, actor, "removed " + Described(found->entry));
  tx.Commit();
  return RemoveResult::Removed;
}

RestoreResult HubStore::Restore(std::int64_t id, std::int64_t nowMs, std::string_view actor,
                                ModerationResult& result) {
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  Statement find(*this, (std::string(kListing) + "WHERE o.id = ?1").c_str(), false);
  std::optional<StoredOneliner> found = FindOneliner(find, id);
  if (!found) return RestoreResult::NotFound;
  // Set before the check, so the caller has the one-liner for NotRemoved as well. It shows the row
  // as it was before the restore, with its removal time and ban.
  result.oneliners = {*found};
  if (!found->removedMs) return RestoreResult::NotRemoved;
  {
    // The ban's id must go too. If it stayed and the one-liner were later removed by hand, lifting
    // that ban would put it back on the wall.
    Statement update(*this,
                     "UPDATE oneliners SET removed_ms = NULL, removed_by_ban = NULL WHERE id = ?1",
                     false);
    ResetOnExit reset(update);
    update.Bind(1, id).Step();
  }
  std::string action = "restored " + Described(found->entry);
  if (found->removedByBan) action += ", taken off by ban " + std::to_string(*found->removedByBan);
  LogModeration(nowMs, actor, action);
  tx.Commit();
  return RestoreResult::Restored;
}

bool HubStore::RemoveAccount(std::string_view name, std::int64_t nowMs, std::string_view actor,
                             ModerationResult& result) {
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  // The name as stored is needed below: the account is found whatever its case, but the posts are
  // counted by exact comparison, so "ALPHA" would miss those of "alpha".
  std::string stored;
  {
    Statement find(*this, "SELECT name FROM accounts WHERE name = ?1", false);
    ResetOnExit reset(find);
    if (!find.Bind(1, name).Step()) return false;
    stored = find.Text(0);
  }
  {
    Statement remove(*this, "DELETE FROM accounts WHERE name = ?1", false);
    ResetOnExit reset(remove);
    remove.Bind(1, stored).Step();
  }
  std::int64_t count = 0;
  {
    Statement posts(*this, "SELECT count(*) FROM oneliners WHERE account = ?1", false);
    ResetOnExit reset(posts);
    if (posts.Bind(1, stored).Step()) count = posts.Int(0);
  }
  result.oneliners.clear();
  // Here id carries the number of the account's posts, removed ones included, and not an id.
  result.id = count;
  LogModeration(nowMs, actor,
                "removed the account " + stored + " (its " +
                    CountText(static_cast<std::size_t>(count)) + (count == 1 ? " stays" : " stay") +
                    ", marked with its name)");
  tx.Commit();
  return true;
}

std::vector<Ban> HubStore::Bans() {
  Statement& list = Prepared(kBans, "SELECT id, kind, pattern FROM bans ORDER BY id");
  ResetOnExit reset(list);
  std::vector<Ban> out;
  while (list.Step()) {
    std::optional<BanKind> kind = BanKindNamed(list.Text(1));
    // A row whose kind has no BanKind is left out and so matches no post.
    if (kind) out.push_back(Ban{list.Int(0), *kind, list.Text(2)});
  }
  return out;
}

std::vector<BanRow> HubStore::ListBans() {
  // Counts the one-liners that are off the wall through this ban now: a restored one has lost its
  // removed_by_ban and drops out.
  Statement list(*this,
                 "SELECT b.id, b.kind, b.pattern, b.created_ms, "
                 "(SELECT count(*) FROM oneliners o WHERE o.removed_by_ban = b.id) "
                 "FROM bans b ORDER BY b.id",
                 false);
  ResetOnExit reset(list);
  std::vector<BanRow> out;
  while (list.Step()) {
    std::optional<BanKind> kind = BanKindNamed(list.Text(1));
    if (!kind) continue;
    out.push_back(BanRow{Ban{list.Int(0), *kind, list.Text(2)}, list.Int(3), list.Int(4)});
  }
  return out;
}

// Matches through BanList and not in SQL, so the one-liners on the wall are judged by the same
// code as new posts in StorePosts.
std::vector<StoredOneliner> HubStore::MatchingOneliners(const Ban& ban) {
  BanList matcher({ban});
  std::vector<StoredOneliner> out;
  EachOneliner(false, [&](const StoredOneliner& o) {
    if (matcher.Match(o.entry.text, o.entry.alias, o.entry.bbsName)) out.push_back(o);
    return true;
  });
  return out;
}

ModerationResult HubStore::AddBan(const Ban& ban, std::int64_t nowMs, std::string_view actor) {
  ModerationResult result;
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  {
    Statement insert(*this, "INSERT INTO bans (kind, pattern, created_ms) VALUES (?1, ?2, ?3)",
                     false);
    ResetOnExit reset(insert);
    insert.Bind(1, BanKindName(ban.kind)).Bind(2, ban.pattern).Bind(3, nowMs).Step();
  }
  // Taken before LogModeration, whose own insert would replace it with the log entry's id.
  result.id = sqlite3_last_insert_rowid(db_);
  // Under the same lock as the insert, so no post slips between: one committed earlier is in this
  // list, and a later one meets the ban in StorePosts. The list is complete before the updates
  // start, so no row changes under the reading statement.
  result.oneliners = MatchingOneliners(ban);
  Statement update(*this, "UPDATE oneliners SET removed_ms = ?2, removed_by_ban = ?3 WHERE id = ?1",
                   false);
  for (const StoredOneliner& o : result.oneliners) {
    ResetOnExit reset(update);
    update.Bind(1, o.entry.id).Bind(2, nowMs).Bind(3, result.id).Step();
  }
  std::string action = "added ban " + std::to_string(result.id) + " (" +
                       std::string(BanKindName(ban.kind)) + " \"" + ban.pattern + "\"): ";
  // Matches with the ids 9 and 7 read as "took 2 one-liners off the wall (9, 7)".
  action += result.oneliners.empty() ? std::string("no one-liner on the wall matched")
                                     : "took " + CountText(result.oneliners.size()) +
                                           " off the wall (" + IdList(result.oneliners) + ")";
  LogModeration(nowMs, actor, action);
  tx.Commit();
  return result;
}

ModerationResult HubStore::RemoveBan(std::int64_t id, std::int64_t nowMs, std::string_view actor) {
  ModerationResult result;
  result.id = id;
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  Ban ban;
  {
    Statement find(*this, "SELECT kind, pattern FROM bans WHERE id = ?1", false);
    ResetOnExit reset(find);
    if (!find.Bind(1, id).Step()) {
      result.found = false;
      return result;
    }
    // The kind serves the log's wording alone, so a ban whose kind is not known can still be
    // removed.
    ban = Ban{id, BanKindNamed(find.Text(0)).value_or(BanKind::kWords), find.Text(1)};
  }
  {
    // Listed before the update, which clears the very column they are found by.
    Statement taken(
        *this, (std::string(kListing) + "WHERE o.removed_by_ban = ?1 ORDER BY o.id DESC").c_str(),
        false);
    ResetOnExit reset(taken);
    taken.Bind(1, id);
    while (taken.Step()) result.oneliners.push_back(ListedOf(taken));
  }
  {
    // Goes by the ban's id, not its pattern, so a matching one-liner that was removed by hand
    // stays off the wall.
    Statement restore(*this,
                      "UPDATE oneliners SET removed_ms = NULL, removed_by_ban = NULL "
                      "WHERE removed_by_ban = ?1",
                      false);
    ResetOnExit reset(restore);
    restore.Bind(1, id).Step();
  }
  {
    Statement remove(*this, "DELETE FROM bans WHERE id = ?1", false);
    ResetOnExit reset(remove);
    remove.Bind(1, id).Step();
  }
  std::string action = "removed ban " + std::to_string(id) + " (" +
                       std::string(BanKindName(ban.kind)) + " \"" + ban.pattern + "\")";
  if (!result.oneliners.empty())
    action += ": put " + CountText(result.oneliners.size()) + " back on the wall (" +
              IdList(result.oneliners) + ")";
  LogModeration(nowMs, actor, action);
  tx.Commit();
  return result;
}

// The new ids follow the order of the list, and the wall sorts by id, so the oldest must come
// first. Neither bans nor limits are applied. One transaction holds the lot: if an entry fails,
// none is imported.
std::vector<std::int64_t> HubStore::Import(const std::vector<WallEntry>& oldestFirst) {
  Statement insert(*this,
                   "INSERT INTO oneliners (text, alias, bbsname, account, posted_ms) "
                   "VALUES (?1, ?2, ?3, NULL, ?4)",
                   false);
  std::vector<std::int64_t> ids;
  StoreTransaction tx(*this, "BEGIN IMMEDIATE");
  for (const WallEntry& e : oldestFirst) {
    ResetOnExit reset(insert);
    // The seconds become milliseconds again, the reverse of the division in EntryOf.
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

// Returns "" or the reason it failed.
std::string HubStore::CopyInto(const std::string& path) {
  sqlite3* copy = nullptr;
  // No SQLITE_OPEN_CREATE: the caller made the file, with its mode.
  int rc =
      sqlite3_open_v2(path.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(copy, kBusyTimeoutMs);
    // Every page in one step: one read transaction, so the copy is one
    // moment of the database, while writers go on (WAL lets them).
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
      sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
      if (!backup) {
        // sqlite3_backup_init leaves its error on the connection copied to, not on db_.
        error = sqlite3_errmsg(copy);
        break;
      }
      rc = sqlite3_backup_step(backup, -1);
      // Also called when the step failed: it ends the unfinished copy, so the next round begins
      // afresh with a new backup.
      sqlite3_backup_finish(backup);
      if (rc == SQLITE_DONE) break;
      bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
      if (!busy || std::chrono::steady_clock::now() > giveUp) {
        error = sqlite3_errstr(rc);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    error = copy ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
  }
  // Closed after a failed open as well, since SQLite may have given a connection. An earlier error
  // is kept, as it names the cause.
  if (sqlite3_close_v2(copy) != SQLITE_OK && error.empty()) error = "cannot close the copy";
  return error;
}
