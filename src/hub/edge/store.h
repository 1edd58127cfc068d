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
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/bans.h"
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
  WallEntry entry;           // its account in entry.account
  bool accountGone = false;  // the account was removed since (the name stays)
  std::optional<std::int64_t> removedMs;
  std::optional<std::int64_t> removedByBan;  // the ban that took it off the wall
};

struct PendingPost {
  std::string account;
  NewPost post;
  std::string idempotencyKey;  // "" for none
};

// RepeatOfKey: a post with this key came from this account within 30 days;
// id is that post's, and nothing new is stored. Banned: a ban matches it
// (id is the ban's).
enum class PostVerdict { Stored, TooMany, Repeated, RepeatOfKey, Banned };

struct PostOutcome {
  PostVerdict verdict = PostVerdict::Stored;
  std::int64_t id = 0;  // when stored, the first post's for RepeatOfKey, the ban's for Banned
};

struct WallSnapshot {
  std::vector<WallEntry> newestFirst;
};

// A page of the wall's one-liners by id: newest first, at most `limit`,
// those below `before` or (the ones right after it) above `since`.
struct PageQuery {
  int limit = 100;
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> since;
};

enum class RemoveResult { Removed, AlreadyRemoved, NotFound };
enum class RestoreResult { Restored, NotRemoved, NotFound };

struct BanRow {
  Ban ban;
  std::int64_t createdMs = 0;
  std::int64_t takenOff = 0;  // one-liners it keeps off the wall now
};

// A moderation action as the log keeps it.
struct ModerationEntry {
  std::int64_t id = 0;
  std::int64_t atMs = 0;
  std::string actor;  // the system user who did it
  std::string action;
};

// What a command changed, for its message: the one-liners concerned.
struct ModerationResult {
  std::int64_t id = 0;  // the ban's, for AddBan
  bool found = true;
  std::vector<StoredOneliner> oneliners;
};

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

  // One transaction for all: each post is checked against the bans and the
  // limits (its account's posts so far, those earlier in this batch
  // included) and stored or refused. Nothing is stored when it throws.
  std::vector<PostOutcome> StorePosts(const std::vector<PendingPost>& posts,
                                      const RateLimits& limits, std::int64_t nowMs);

  // Moves whenever another connection (any process) commits a change;
  // this connection's own commits leave it as it is.
  std::int64_t DataVersion();
  WallSnapshot ReadWall(int maxEntries);
  std::vector<WallEntry> ReadPage(const PageQuery& query);
  std::int64_t CountOnWall();
  // Whether this connection may write: the file is not read-only to it.
  bool Writable();
  // Whether the database answers a query (false with SQLite's reason).
  bool Answers(std::string& reason);
  // Newest first: the wall's entries (limit) or, with all, every one stored.
  std::vector<StoredOneliner> ListOneliners(bool all, int limit);
  // Every one-liner on the wall (or, with all, every one stored), newest
  // first, handed over one at a time; false from each stops it.
  void EachOneliner(bool all, const std::function<bool(const StoredOneliner&)>& each);
  // The id a hub was given when its database was made: 32 hex digits.
  std::string HubId();

  // Moderation. Each change and its entry in the moderation log (`actor`
  // did it) commit together; `oneliners` of the result are those changed.
  RemoveResult Remove(std::int64_t id, std::int64_t nowMs, std::string_view actor);
  RestoreResult Restore(std::int64_t id, std::int64_t nowMs, std::string_view actor,
                        ModerationResult& result);
  // An account's one-liners stay, with its name: result.oneliners counts them.
  bool RemoveAccount(std::string_view name, std::int64_t nowMs, std::string_view actor,
                     ModerationResult& result);
  // The one-liners on the wall that a ban would take off (nothing changed).
  std::vector<StoredOneliner> MatchingOneliners(const Ban& ban);
  ModerationResult AddBan(const Ban& ban, std::int64_t nowMs, std::string_view actor);
  // The one-liners the ban took off go back on the wall; found is false
  // when there is no such ban.
  ModerationResult RemoveBan(std::int64_t id, std::int64_t nowMs, std::string_view actor);
  std::vector<BanRow> ListBans();
  std::vector<Ban> Bans();
  // Entries after `afterId`, oldest first; the newest entry's id.
  std::vector<ModerationEntry> ModerationSince(std::int64_t afterId);
  std::int64_t LastModerationId();
  // An entry for an action of the command line that changes no one-liner
  // (accounts, imports).
  void LogModeration(std::int64_t nowMs, std::string_view actor, std::string_view action);

  // Adds one-liners with no account, in the order given; returns their ids.
  std::vector<std::int64_t> Import(const std::vector<WallEntry>& oldestFirst);

  // Copies the whole database, as one consistent moment, into the file at
  // `path` (which must exist, empty); "" or the reason it failed.
  std::string CopyInto(const std::string& path);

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
