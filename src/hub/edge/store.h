// The hub's database: accounts and one-liners in SQLite, in WAL mode, so
// the server and the command line can use it at the same time.
//
// A commit is durable when it returns (synchronous=FULL): an answered post
// survives a crash or a power cut. The files are the hub's user's alone
// (0600, whatever the umask: the accounts' password hashes are in them);
// made by root in a directory another user owns (the service's), that
// user's.
// Only CreateIfMissing sets a database up, in a file that does not exist
// or is empty; MustExist opens only a file that is a hub's already. One
// HubStore is one connection, for one thread at a time. Failures of SQLite
// itself throw StoreFailure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/list_import.h"
#include "hub/logic/post_rules.h"
#include "hub/logic/wall_xml.h"

struct sqlite3;
struct sqlite3_stmt;

struct StoreFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class OpenMode { CreateIfMissing, MustExist };

struct AccountRow {
  std::string name;  // as stored (names compare without case)
  std::string passwordHash;
  bool enabled = true;
};

struct AccountSummary {
  std::string name;
  bool enabled = true;
  std::int64_t createdMs = 0;
  std::int64_t posts = 0;
  std::optional<std::int64_t> lastPostMs;
};

struct StoredOneliner {
  WallEntry entry;
  std::optional<std::string> account;  // none for imported ones
  std::optional<std::int64_t> removedMs;
};

struct PendingPost {
  std::string account;
  NewPost post;
  std::string idempotencyKey;  // "" for none
};

// RepeatOfKey: a post with this key came from this account within 30 days;
// id is that post's, and nothing new is stored.
enum class PostVerdict { Stored, TooMany, Repeated, RepeatOfKey };

struct PostOutcome {
  PostVerdict verdict = PostVerdict::Stored;
  std::int64_t id = 0;  // when stored, or the first post's for RepeatOfKey
};

struct WallSnapshot {
  std::vector<WallEntry> newestFirst;
};

enum class RemoveResult { Removed, AlreadyRemoved, NotFound };

class Statement;

class HubStore {
 public:
  // Opens (and for CreateIfMissing creates) the database and makes sure it
  // holds the hub's tables. nullptr with a one-line reason on failure.
  static std::unique_ptr<HubStore> Open(const std::string& path, OpenMode mode, std::string& error);
  ~HubStore();
  HubStore(const HubStore&) = delete;
  HubStore& operator=(const HubStore&) = delete;

  // Accounts. Add is false when the name exists (in any case); the others
  // are false when there is no such account.
  bool AddAccount(std::string_view name, std::string_view passwordHash, std::int64_t nowMs);
  bool SetPasswordHash(std::string_view name, std::string_view passwordHash);
  bool SetEnabled(std::string_view name, bool enabled);
  std::optional<AccountRow> FindAccount(std::string_view name);
  std::vector<AccountSummary> ListAccounts();

  // One transaction for all: each post is checked against the limits (its
  // account's posts so far, those earlier in this batch included) and
  // stored or refused. Nothing is stored when it throws.
  std::vector<PostOutcome> StorePosts(const std::vector<PendingPost>& posts,
                                      const RateLimits& limits, std::int64_t nowMs);

  // Moves whenever another connection (any process) commits a change;
  // this connection's own commits leave it as it is.
  std::int64_t DataVersion();
  WallSnapshot ReadWall(int maxEntries);
  // Whether this connection may write: the file is not read-only to it.
  bool Writable();
  // Newest first: the wall's entries (limit) or, with all, every one stored.
  std::vector<StoredOneliner> ListOneliners(bool all, int limit);
  RemoveResult Remove(std::int64_t id, std::int64_t nowMs);

  // Adds one-liners with no account, in the order given; returns their ids.
  std::vector<std::int64_t> Import(const std::vector<WallEntry>& oldestFirst);

 private:
  explicit HubStore(sqlite3* db);
  void Exec(const char* sql);
  std::int64_t ApplicationId();
  bool IsEmptyOrHubs();       // a new database, or one with the hub's mark
  std::string SwitchToWal();  // the journal mode now in force
  void Upgrade(std::int64_t fromVersion);
  Statement& Prepared(int slot, const char* sql);
  [[noreturn]] void Fail(std::string_view what);

  sqlite3* db_;
  std::vector<std::unique_ptr<Statement>> statements_;
  friend class Statement;
  friend class StoreTransaction;
};

// Milliseconds since the Unix epoch.
std::int64_t WallClockMs();
