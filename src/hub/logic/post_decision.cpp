#include "hub/logic/post_decision.h"

#include "hub/logic/basic_auth.h"
#include "hub/logic/header_text.h"

namespace {

PostStep Answer(int status, std::string reason) {
  PostStep v;
  v.reply.status = status;
  v.reply.reason = std::move(reason);
  return v;
}

PostStep Unauthorized(std::string reason) {
  PostStep v = Answer(401, std::move(reason));
  v.reply.headers.emplace_back("WWW-Authenticate", kChallenge);
  return v;
}

bool IsFormType(std::string_view type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (!StartsWithNoCase(type, kForm)) return false;
  std::string_view rest = type.substr(kForm.size());
  return rest.empty() || rest[0] == ';' || rest[0] == ' ' || rest[0] == '\t';
}

std::string WindowText(int seconds) {
  if (seconds % 60 == 0) {
    int minutes = seconds / 60;
    return minutes == 1 ? "minute" : std::to_string(minutes) + " minutes";
  }
  return std::to_string(seconds) + " seconds";
}

std::string SecondsText(std::int64_t ms) {
  std::int64_t seconds = (ms + 999) / 1000;
  return std::to_string(seconds < 1 ? 1 : seconds);
}

PostStep AnswerStored(const StoreOutcome& outcome, const std::string& name,
                      const RateLimits& limits) {
  PostStep v;
  switch (outcome.kind) {
    case StoreOutcome::Kind::kStored:
    case StoreOutcome::Kind::kRepeatOfKey:
      v = Answer(201, std::to_string(outcome.id));
      break;
    case StoreOutcome::Kind::kTooMany:
      v = Answer(429, "more than " + std::to_string(limits.postsPerMinute) +
                          " posts a minute from this account");
      v.reply.headers.emplace_back("Retry-After", "60");
      break;
    case StoreOutcome::Kind::kRepeated:
      v = Answer(429, "the same one-liner came from this account in the last " +
                          WindowText(limits.repeatWindowSeconds));
      break;
    case StoreOutcome::Kind::kFailed:
      v = Answer(503, "the hub could not store the one-liner; try again later");
      break;
  }
  v.name = name;
  return v;
}

}  // namespace

bool IsValidIdempotencyKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxIdempotencyKeyBytes) return false;
  for (char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

PostStep DecidePost(const PostFacts& f, const RateLimits& limits) {
  std::optional<BasicCredentials> credentials;
  if (f.authorization) credentials = ParseBasicAuthorization(*f.authorization);
  if (!credentials) return Unauthorized("credentials required: HTTP Basic with a hub account");
  if (!f.accountLookedUp) {
    PostStep v;
    v.kind = PostStep::Kind::kLookUpAccount;
    v.name = credentials->name;
    v.password = std::move(credentials->password);
    return v;
  }
  std::string name = f.accountExists ? f.accountName : credentials->name;
  if (f.password == PasswordCheck::kNotYet) {
    if (f.lockedForMs > 0) {
      PostStep v = Answer(429,
                          "too many failed logins from this address or for this "
                          "account; try again in " +
                              SecondsText(f.lockedForMs) + " seconds");
      v.reply.headers.emplace_back("Retry-After", SecondsText(f.lockedForMs));
      v.name = name;
      return v;
    }
    if (f.checksBusy) {
      PostStep v = Answer(503, "the hub is busy checking passwords; try again shortly");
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
  if (f.password == PasswordCheck::kWrong || !f.accountExists) {
    PostStep v = Unauthorized("wrong account name or password");
    v.name = name;
    v.note = PostStep::Note::kFailure;
    return v;
  }
  if (!f.accountEnabled) {
    PostStep v = Unauthorized("the account " + name + " is disabled");
    v.name = name;
    return v;
  }
  if (f.stored) return AnswerStored(*f.stored, name, limits);
  PostStep v;
  v.name = name;
  v.note = PostStep::Note::kSuccess;
  if (!IsFormType(f.contentType.value_or(""))) {
    v.reply = Answer(415, "the body must be application/x-www-form-urlencoded").reply;
    return v;
  }
  if (f.idempotencyKey) {
    std::string_view key = TrimOws(*f.idempotencyKey);
    if (!IsValidIdempotencyKey(key)) {
      v.reply = Answer(400, "the Idempotency-Key must be 1 to 128 visible ASCII characters").reply;
      return v;
    }
    v.key = std::string(key);
  }
  PostCheck check = CheckPostForm(f.body);
  if (!check.post) {
    v.reply = Answer(check.refusal.status, check.refusal.reason).reply;
    return v;
  }
  v.kind = PostStep::Kind::kStore;
  v.post = std::move(*check.post);
  return v;
}
