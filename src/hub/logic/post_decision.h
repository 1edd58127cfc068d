// What becomes of a POST of a one-liner: one pure function of what the edge
// knows about the request so far, called again each time the edge has
// found out what the last verdict asked for.
//
// The order is fixed: credentials (401 without them), the account looked
// up, the throttle of failed logins (429 while it locks the client's
// address or the account name), the password checked (against a dummy
// hash when there is no such account, so a name that does not exist costs
// as much as a wrong password and cannot be told apart), a disabled account
// (401), the body's type (415), the Idempotency-Key (400 when malformed),
// the form (400, 413), then the post stored and the store's outcome
// answered: 201 with the id (also for a repeat of a key already stored,
// with the first post's id), 400 for a ban, 429 for the limits, 503 when
// nothing could be stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/logic/http_reply.h"
#include "hub/logic/post_rules.h"

inline constexpr const char* kChallenge = "Basic realm=\"quipwal-hub\", charset=\"UTF-8\"";
// A key is 1 to this many visible ASCII characters (the door sends 32 hex digits).
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 128;
// Retries with the same key within this time are the same post.
inline constexpr std::int64_t kIdempotencyWindowMs = std::int64_t{30} * 86'400'000;
// The whole answer to a post a ban refuses: it names no ban, so a poster
// learns nothing of the patterns.
inline constexpr const char* kBannedReason = "not accepted on this wall";

enum class PasswordCheck { kNotYet, kGood, kWrong };

// What the store did with a post (its verdict for it, or a failure).
struct StoreOutcome {
  enum class Kind {
    kStored,
    kRepeatOfKey,
    kTooMany,
    kRepeated,
    kBanned,
    kFailed
  } kind = Kind::kStored;
  std::int64_t id = 0;  // kStored, kRepeatOfKey; the ban's for kBanned
};

struct PostFacts {
  // Read off the request (nullopt: the header is not there).
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> contentType;
  std::optional<std::string_view> idempotencyKey;
  std::string_view body;
  // Found out by the edge, as the verdicts asked.
  bool accountLookedUp = false;
  bool accountExists = false;
  std::string accountName;  // as stored, when it exists
  bool accountEnabled = true;
  std::int64_t lockedForMs = 0;  // the throttle's longer lock of address and name
  bool checksBusy = false;       // the pool of password checks was full
  PasswordCheck password = PasswordCheck::kNotYet;
  std::optional<StoreOutcome> stored;
};

struct PostStep {
  enum class Kind {
    kLookUpAccount,  // find `name`, the throttle's locks, a remembered password
    kCheckPassword,  // against the account's hash, or the dummy one
    kStore,          // post, under `name`, with `key` ("" for none)
    kAnswer,         // send `reply`
  } kind = Kind::kAnswer;
  std::string name;  // the account name given (kLookUpAccount) or found (later)
  std::string password;
  NewPost post;
  std::string key;
  HttpReply reply;
  // For the throttle, with kAnswer: a wrong password to count, or a good
  // one that clears the account's count.
  enum class Note { kNone, kFailure, kSuccess } note = Note::kNone;
  // With kAnswer, what it is, for the hub's figures.
  enum class Outcome {
    kStored,
    kRepeatOfKey,
    kNoCredentials,
    kWrongLogin,
    kLoginThrottled,
    kDisabled,
    kBadRequest,  // the body's type, the key or the form
    kBanned,
    kTooMany,
    kRepeated,
    kBusy,    // the password checks
    kFailed,  // the store
  } outcome = Outcome::kBadRequest;
};

// The label of an outcome in the hub's figures ("stored", "banned", ...).
const char* OutcomeLabel(PostStep::Outcome outcome);

PostStep DecidePost(const PostFacts& facts, const RateLimits& limits);

// Whether a key may stand: 1 to 128 bytes of visible ASCII (0x21-0x7E).
bool IsValidIdempotencyKey(std::string_view key);
