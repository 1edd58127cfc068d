/*
 * Decides the next step for a post from the facts gathered so far, keeping no state of its own.
 * DecidePost walks the same checks from the top on every call and returns at the first one that
 * lacks a fact or fails, so the caller adds the fact asked for and calls again with the same
 * request. A typical post goes through kLookUpAccount, kCheckPassword and kStore, and then
 * AnswerStored turns the store's outcome into the reply. The order of the checks decides what a
 * poster can learn and what work is spent on them.
 */
#include "hub/logic/post_decision.h"

#include "hub/logic/basic_auth.h"
#include "hub/logic/header_text.h"

namespace {

// Leaves kind at its default, kAnswer, and note at kNone; callers add the name, a note or headers
// where they apply.
PostStep Answer(int status, std::string reason, PostStep::Outcome outcome) {
  PostStep v;
  v.reply.status = status;
  v.reply.reason = std::move(reason);
  v.outcome = outcome;
  return v;
}

// HTTP requires a 401 to carry a challenge, so each 401 is built here.
PostStep Unauthorized(std::string reason, PostStep::Outcome outcome) {
  PostStep v = Answer(401, std::move(reason), outcome);
  v.reply.headers.emplace_back("WWW-Authenticate", kChallenge);
  return v;
}

bool IsFormType(std::string_view type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (!StartsWithNoCase(type, kForm)) return false;
  std::string_view rest = type.substr(kForm.size());
  // The prefix alone is not enough: "application/x-www-form-urlencoded; charset=UTF-8" passes,
  // while the same type with more letters attached does not.
  return rest.empty() || rest[0] == ';' || rest[0] == ' ' || rest[0] == '\t';
}

// Completes the phrase "in the last ...": 60 gives "minute", 600 gives "10 minutes" and 90 gives
// "90 seconds".
std::string WindowText(int seconds) {
  if (seconds % 60 == 0) {
    int minutes = seconds / 60;
    return minutes == 1 ? "minute" : std::to_string(minutes) + " minutes";
  }
  return std::to_string(seconds) + " seconds";
}

std::string SecondsText(std::int64_t ms) {
  // Rounds up, so that a client obeying the answer does not return while still locked: 1000 ms
  // gives 1, 1001 ms gives 2.
  std::int64_t seconds = (ms + 999) / 1000;
  return std::to_string(seconds < 1 ? 1 : seconds);
}

PostStep AnswerStored(const StoreOutcome& outcome, const std::string& name,
                      const RateLimits& limits) {
  PostStep v;
  switch (outcome.kind) {
    case StoreOutcome::Kind::kStored:
      v = Answer(201, std::to_string(outcome.id), PostStep::Outcome::kStored);
      break;
    case StoreOutcome::Kind::kRepeatOfKey:
      v = Answer(201, std::to_string(outcome.id), PostStep::Outcome::kRepeatOfKey);
      break;
    case StoreOutcome::Kind::kTooMany:
      v = Answer(429,
                 "more than " + std::to_string(limits.postsPerMinute) +
                     " posts a minute from this account",
                 PostStep::Outcome::kTooMany);
      // The limit counts posts in any 60 seconds, so a full minute is the longest wait needed.
      v.reply.headers.emplace_back("Retry-After", "60");
      break;
    case StoreOutcome::Kind::kRepeated:
      v = Answer(429,
                 "the same one-liner came from this account in the last " +
                     WindowText(limits.repeatWindowSeconds),
                 PostStep::Outcome::kRepeated);
      break;
    case StoreOutcome::Kind::kBanned:
      v = Answer(400, kBannedReason, PostStep::Outcome::kBanned);
      break;
    case StoreOutcome::Kind::kFailed:
      v = Answer(503, "the hub could not store the one-liner; try again later",
                 PostStep::Outcome::kFailed);
      break;
  }
  v.name = name;
  return v;
}

}  // namespace

const char* OutcomeLabel(PostStep::Outcome outcome) {
  switch (outcome) {
    case PostStep::Outcome::kStored:
      return "stored";
    case PostStep::Outcome::kRepeatOfKey:
      return "repeat_of_key";
    case PostStep::Outcome::kNoCredentials:
      return "no_credentials";
    case PostStep::Outcome::kWrongLogin:
      return "wrong_login";
    case PostStep::Outcome::kLoginThrottled:
      return "login_throttled";
    case PostStep::Outcome::kDisabled:
      return "account_disabled";
    case PostStep::Outcome::kBadRequest:
      return "bad_request";
    case PostStep::Outcome::kBanned:
      return "banned";
    case PostStep::Outcome::kTooMany:
      return "too_many";
    case PostStep::Outcome::kRepeated:
      return "repeated";
    case PostStep::Outcome::kBusy:
      return "busy";
    case PostStep::Outcome::kFailed:
      return "store_failed";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new outcome has no label.
  return "other";
}

bool IsValidIdempotencyKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxIdempotencyKeyBytes) return false;
  for (char c : key) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

PostStep DecidePost(const PostFacts& f, const RateLimits& limits) {
  std::optional<BasicCredentials> credentials;
  if (f.authorization) credentials = ParseBasicAuthorization(*f.authorization);
  // A missing header and one that yields no credentials get the same answer.
  if (!credentials)
    return Unauthorized("credentials required: HTTP Basic with a hub account",
                        PostStep::Outcome::kNoCredentials);
  if (!f.accountLookedUp) {
    PostStep v;
    v.kind = PostStep::Kind::kLookUpAccount;
    v.name = credentials->name;
    // The password may be moved out, since the next call parses the header afresh.
    v.password = std::move(credentials->password);
    return v;
  }
  // An existing account goes by its stored name, so later steps do not depend on how the client
  // wrote it.
  std::string name = f.accountExists ? f.accountName : credentials->name;
  // The lock and the busy pool matter only while the password is unchecked. Once a result is in
  // the facts, both are passed over.
  if (f.password == PasswordCheck::kNotYet) {
    // Tested before the busy pool, so a locked client gets the 429 and costs no password check.
    if (f.lockedForMs > 0) {
      PostStep v = Answer(429,
                          "too many failed logins from this address or for this "
                          "account; try again in " +
                              SecondsText(f.lockedForMs) + " seconds",
                          PostStep::Outcome::kLoginThrottled);
      v.reply.headers.emplace_back("Retry-After", SecondsText(f.lockedForMs));
      v.name = name;
      return v;
    }
    if (f.checksBusy) {
      PostStep v = Answer(503, "the hub is busy checking passwords; try again shortly",
                          PostStep::Outcome::kBusy);
      v.reply.headers.emplace_back("Retry-After", "1");
      v.name = name;
      return v;
    }
    PostStep v;
    v.kind = PostStep::Kind::kCheckPassword;
    v.name = name;
    v.password = std::move(credentials->password);
    return v;
  }
  // The second condition keeps a missing account out even if the check against the dummy hash came
  // back good.
  if (f.password == PasswordCheck::kWrong || !f.accountExists) {
    PostStep v = Unauthorized("wrong account name or password", PostStep::Outcome::kWrongLogin);
    v.name = name;
    v.note = PostStep::Note::kFailure;
    return v;
  }
  // Comes after the password, so only someone who knows it learns that the account is disabled.
  // The note stays kNone: the throttle neither counts nor clears anything.
  if (!f.accountEnabled) {
    PostStep v = Unauthorized("the account " + name + " is disabled", PostStep::Outcome::kDisabled);
    v.name = name;
    return v;
  }
  // Ends the last round before the body is looked at again; the form was already checked when
  // kStore was asked for.
  if (f.stored) return AnswerStored(*f.stored, name, limits);
  PostStep v;
  v.name = name;
  // The password is good from here on, so even a refused body carries kSuccess. The refusals below
  // set only status and reason, because kind and outcome default to kAnswer and kBadRequest.
  v.note = PostStep::Note::kSuccess;
  if (!IsFormType(f.contentType.value_or(""))) {
    v.reply.status = 415;
    v.reply.reason = "the body must be application/x-www-form-urlencoded";
    return v;
  }
  // No header leaves the key empty, meaning none. A header that is present but blank is refused,
  // as an empty key is not valid.
  if (f.idempotencyKey) {
    std::string_view key = TrimOws(*f.idempotencyKey);
    if (!IsValidIdempotencyKey(key)) {
      v.reply.status = 400;
      v.reply.reason = "the Idempotency-Key must be 1 to 128 visible ASCII characters";
      return v;
    }
    v.key = std::string(key);
  }
  PostCheck check = CheckPostForm(f.body);
  if (!check.post) {
    v.reply.status = check.refusal.status;
    v.reply.reason = check.refusal.reason;
    return v;
  }
  v.kind = PostStep::Kind::kStore;
  v.post = std::move(*check.post);
  return v;
}
