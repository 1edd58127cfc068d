/*
 * Drives the decision on a post as a function of the facts known so far, with no server, database
 * or password hashing. DecidePost names the next step, the test plays the caller by filling in the
 * fact that step asked for, and the same PostFacts goes in again until the step is an answer. The
 * first test walks that whole path; the later ones start from Ready and change a few facts to
 * reach one refusal or reply. Since the outcome of each step is written by hand, lockouts, busy
 * checks and failed stores need no real waiting or load.
 */
#include "hub/logic/post_decision.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "hub/logic/basic_auth.h"

namespace {

const std::string kAuth = "Basic " + EncodeBase64("bbs1:pw1");
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
constexpr std::string_view kBody = "oneliner=hello&alias=Sam&bbsname=Test";

// A request that has come all the way to its store, the usual case.
PostFacts Ready() {
  // The stored outcome is left unset, so unchanged these facts lead to kStore; a test that wants
  // the final answer has to set it.
  PostFacts f;
  f.authorization = kAuth;
  f.contentType = kForm;
  f.body = kBody;
  f.accountLookedUp = true;
  f.accountExists = true;
  f.accountName = "bbs1";
  f.password = PasswordCheck::kGood;
  return f;
}

using Kind = PostStep::Kind;

TEST(PostDecision, EachStepAsksForTheNextFact) {
  PostFacts f;
  f.authorization = kAuth;
  f.contentType = kForm;
  f.body = kBody;
  PostStep step = DecidePost(f, {});
  ASSERT_EQ(step.kind, Kind::kLookUpAccount);
  EXPECT_EQ(step.name, "bbs1");
  EXPECT_EQ(step.password, "pw1");

  f.accountLookedUp = true;
  f.accountExists = true;
  // The header said bbs1; from here on the steps must carry the stored spelling, not the one the
  // client typed.
  f.accountName = "BBS1";  // as stored
  step = DecidePost(f, {});
  ASSERT_EQ(step.kind, Kind::kCheckPassword);
  EXPECT_EQ(step.name, "BBS1");
  EXPECT_EQ(step.password, "pw1");

  f.password = PasswordCheck::kGood;
  // The spaces around the key are trimmed before it reaches the store, while a space inside it is
  // refused, as the table in Answers shows.
  f.idempotencyKey = " 0123abcd ";
  step = DecidePost(f, {});
  ASSERT_EQ(step.kind, Kind::kStore);
  EXPECT_EQ(step.note, PostStep::Note::kSuccess);
  EXPECT_EQ(step.post.text, "hello");
  EXPECT_EQ(step.key, "0123abcd");

  f.stored = StoreOutcome{StoreOutcome::Kind::kStored, 42};
  step = DecidePost(f, {});
  ASSERT_EQ(step.kind, Kind::kAnswer);
  EXPECT_EQ(step.reply.status, 201);
  EXPECT_EQ(step.reply.reason, "42");
  EXPECT_EQ(step.note, PostStep::Note::kNone);  // told once, at the store
}

TEST(PostDecision, AnUnknownNameIsCheckedLikeAWrongPassword) {
  PostFacts f = Ready();
  f.accountExists = false;
  f.accountName.clear();
  f.password = PasswordCheck::kNotYet;
  PostStep step = DecidePost(f, {});
  ASSERT_EQ(step.kind, Kind::kCheckPassword);  // against the dummy hash
  f.password = PasswordCheck::kWrong;          // which never passes
  PostStep unknown = DecidePost(f, {});
  f = Ready();
  f.password = PasswordCheck::kWrong;
  PostStep wrong = DecidePost(f, {});
  EXPECT_EQ(unknown.reply.status, 401);
  // Reason and headers must match exactly, so that the reply does not tell whether the account
  // exists.
  EXPECT_EQ(unknown.reply.reason, wrong.reply.reason);
  EXPECT_EQ(unknown.reply.headers, wrong.reply.headers);
  EXPECT_EQ(unknown.note, PostStep::Note::kFailure);
  EXPECT_EQ(wrong.note, PostStep::Note::kFailure);
}

TEST(PostDecision, Answers) {
  struct Case {
    const char* what;
    void (*change)(PostFacts&);
    int status;
    const char* reason;
    const char* header;  // one header it must carry, "" for none
  };
  // Each row changes only what its answer needs, so the other facts stay those of a good request.
  // The bad form lacks both alias and bbsname, and the reason names alias, the first one missing.
  const Case cases[] = {
      {"no credentials", [](PostFacts& f) { f.authorization.reset(); }, 401,
       "credentials required: HTTP Basic with a hub account", "WWW-Authenticate"},
      {"not Basic", [](PostFacts& f) { f.authorization = "Bearer x"; }, 401,
       "credentials required: HTTP Basic with a hub account", "WWW-Authenticate"},
      {"locked out",
       [](PostFacts& f) {
         // Ready has a good password, which would pass the lock, so it must be unchecked for the
         // lock to count.
         f.password = PasswordCheck::kNotYet;
         // The wait is rounded up to whole seconds, 59001 ms to 60, so a client that waits as told
         // does not come back too early.
         f.lockedForMs = 59001;
       },
       429, "too many failed logins from this address or for this account; try again in 60 seconds",
       "Retry-After"},
      {"checks busy",
       [](PostFacts& f) {
         f.password = PasswordCheck::kNotYet;
         f.checksBusy = true;
       },
       503, "the hub is busy checking passwords; try again shortly", "Retry-After"},
      {"wrong password", [](PostFacts& f) { f.password = PasswordCheck::kWrong; }, 401,
       "wrong account name or password", "WWW-Authenticate"},
      {"disabled", [](PostFacts& f) { f.accountEnabled = false; }, 401,
       "the account bbs1 is disabled", "WWW-Authenticate"},
      {"not a form", [](PostFacts& f) { f.contentType = "text/plain"; }, 415,
       "the body must be application/x-www-form-urlencoded", ""},
      {"no type", [](PostFacts& f) { f.contentType.reset(); }, 415,
       "the body must be application/x-www-form-urlencoded", ""},
      {"a key with a space", [](PostFacts& f) { f.idempotencyKey = "a b"; }, 400,
       "the Idempotency-Key must be 1 to 128 visible ASCII characters", ""},
      {"an empty key", [](PostFacts& f) { f.idempotencyKey = ""; }, 400,
       "the Idempotency-Key must be 1 to 128 visible ASCII characters", ""},
      {"a bad form", [](PostFacts& f) { f.body = "oneliner=x"; }, 400, "the field alias is missing",
       ""},
      {"a repeat of its key",
       [](PostFacts& f) {
         // A repeat of a key is answered like the first post, 201 with the id already stored, so a
         // client can retry without posting twice.
         f.stored = StoreOutcome{StoreOutcome::Kind::kRepeatOfKey, 7};
       },
       201, "7", ""},
      {"too many",
       [](PostFacts& f) {
         f.stored = StoreOutcome{StoreOutcome::Kind::kTooMany, 0};
       },
       429, "more than 10 posts a minute from this account", "Retry-After"},
      {"the same text",
       [](PostFacts& f) {
         f.stored = StoreOutcome{StoreOutcome::Kind::kRepeated, 0};
       },
       429, "the same one-liner came from this account in the last 10 minutes", ""},
      {"not stored",
       [](PostFacts& f) {
         f.stored = StoreOutcome{StoreOutcome::Kind::kFailed, 0};
       },
       503, "the hub could not store the one-liner; try again later", ""},
  };
  for (const Case& c : cases) {
    PostFacts f = Ready();
    c.change(f);
    PostStep step = DecidePost(f, {});
    SCOPED_TRACE(c.what);
    ASSERT_EQ(step.kind, Kind::kAnswer);
    EXPECT_EQ(step.reply.status, c.status);
    EXPECT_EQ(step.reply.reason, c.reason);
    // An empty header name makes this true from the start, so those rows check no headers. For the
    // others only the name is compared, not the value.
    bool found = std::string_view(c.header).empty();
    for (const auto& [name, value] : step.reply.headers) found = found || name == c.header;
    EXPECT_TRUE(found);
  }
}

TEST(PostDecision, AGoodRememberedPasswordPassesALock) {
  PostFacts f = Ready();  // kGood before any check: remembered
  f.lockedForMs = 600000;
  EXPECT_EQ(DecidePost(f, {}).kind, Kind::kStore);
}

TEST(PostDecision, TheLimitsAsConfiguredAreInTheReasons) {
  PostFacts f = Ready();
  f.stored = StoreOutcome{StoreOutcome::Kind::kRepeated, 0};
  // A window of whole minutes is told in minutes, as the default's 10 minutes in Answers; 90
  // seconds is not, and stays in seconds.
  EXPECT_EQ(DecidePost(f, RateLimits{2, 90}).reply.reason,
            "the same one-liner came from this account in the last 90 seconds");
  f.stored = StoreOutcome{StoreOutcome::Kind::kTooMany, 0};
  EXPECT_EQ(DecidePost(f, RateLimits{2, 90}).reply.reason,
            "more than 2 posts a minute from this account");
}

}  // namespace
