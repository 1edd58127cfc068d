#include "hub/edge/hub_service.h"

#include <microhttpd.h>

#include <cstring>
#include <string>

#include "hub/edge/http_request.h"
#include "hub/edge/log.h"
#include "hub/logic/wall_xml.h"

namespace {

// With a parameter no client-side cache takes it for another type.
constexpr const char* kWallType = "application/xml; charset=utf-8";

std::optional<std::string_view> Header(MHD_Connection* connection, const char* name) {
  const char* value = nullptr;
  std::size_t size = 0;
  if (MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, name, std::strlen(name), &value,
                                    &size) != MHD_YES ||
      !value)
    return std::nullopt;
  return std::string_view(value, size);
}

// This thread's answers for the wall it last took: built once per wall, so
// serving it costs no lock and no copy (the response is this thread's own).
struct ThreadWall {
  const WallBoard* board = nullptr;
  std::uint64_t generation = 0;
  std::shared_ptr<const RenderedWall> wall;
  MHD_Response* ok = nullptr;
  MHD_Response* notModified = nullptr;

  ThreadWall() = default;
  ThreadWall(const ThreadWall&) = delete;
  ThreadWall& operator=(const ThreadWall&) = delete;
  ~ThreadWall() { Drop(); }
  void Drop() {
    if (ok) MHD_destroy_response(ok);
    if (notModified) MHD_destroy_response(notModified);
    ok = notModified = nullptr;
  }
};
thread_local ThreadWall threadWall;

MHD_Response* WallResponse(const RenderedWall& wall, bool withBody, bool close) {
  MHD_Response* r =
      withBody ? MHD_create_response_from_buffer(
                     wall.body.size(), const_cast<char*>(wall.body.data()), MHD_RESPMEM_MUST_COPY)
               : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, MHD_HTTP_HEADER_ETAG, wall.entityTag.c_str());
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  if (withBody) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, kWallType);
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  return r;
}

StoreOutcome OutcomeOf(const WriteResult& result) {
  StoreOutcome o;
  if (!result.committed) {
    o.kind = StoreOutcome::Kind::kFailed;
    return o;
  }
  o.id = result.outcome.id;
  switch (result.outcome.verdict) {
    case PostVerdict::Stored:
      o.kind = StoreOutcome::Kind::kStored;
      break;
    case PostVerdict::RepeatOfKey:
      o.kind = StoreOutcome::Kind::kRepeatOfKey;
      break;
    case PostVerdict::TooMany:
      o.kind = StoreOutcome::Kind::kTooMany;
      break;
    case PostVerdict::Repeated:
      o.kind = StoreOutcome::Kind::kRepeated;
      break;
  }
  return o;
}

}  // namespace

HubService::HubService(ReaderPool& readers, WallBoard& board, CredentialVerifier& verifier,
                       SlowChecks& checks, LoginGuard& guard, PostWriter& writer, RateLimits limits)
    : readers_(readers),
      board_(board),
      verifier_(verifier),
      checks_(checks),
      guard_(guard),
      writer_(writer),
      limits_(limits) {}

void HubService::Handle(HttpRequest& request) {
  switch (request.route) {
    case Route::kWall:
      if (request.method == Method::kPost) {
        TakePost(request);
      } else {
        ServeWall(request);
      }
      return;
  }
}

void HubService::ServeWall(HttpRequest& request) {
  request.answered = true;
  ThreadWall& mine = threadWall;
  std::uint64_t generation = board_.Generation();
  if (mine.board != &board_ || mine.generation != generation || !mine.ok) {
    mine.Drop();
    mine.board = &board_;
    mine.generation = generation;
    mine.wall = board_.Current();
    mine.ok = WallResponse(*mine.wall, true, false);
    mine.notModified = WallResponse(*mine.wall, false, false);
  }
  bool hit = false;
  if (auto header = Header(request.connection, MHD_HTTP_HEADER_IF_NONE_MATCH))
    hit = IfNoneMatchHits(*header, mine.wall->entityTag);
  if (request.closing) {
    // The last answers of a stopping server end their connections.
    MHD_Response* r = WallResponse(*mine.wall, !hit, true);
    MHD_queue_response(request.connection, hit ? 304 : 200, r);
    MHD_destroy_response(r);
    return;
  }
  MHD_queue_response(request.connection, hit ? 304 : 200, hit ? mine.notModified : mine.ok);
}

void HubService::TakePost(HttpRequest& request) {
  MHD_Connection* c = request.connection;
  PostFacts& f = request.facts;
  f.authorization = Header(c, MHD_HTTP_HEADER_AUTHORIZATION);
  f.contentType = Header(c, MHD_HTTP_HEADER_CONTENT_TYPE);
  f.idempotencyKey = Header(c, "Idempotency-Key");
  f.body = request.body;
  while (true) {
    PostStep v = DecidePost(f, limits_);
    switch (v.note) {
      case PostStep::Note::kFailure:
        guard_.Failure(request.client, v.name);
        break;
      case PostStep::Note::kSuccess:
        guard_.Success(v.name);
        break;
      case PostStep::Note::kNone:
        break;
    }
    switch (v.kind) {
      case PostStep::Kind::kLookUpAccount: {
        std::optional<AccountRow> account;
        try {
          account = readers_.ForThisThread().FindAccount(v.name);
        } catch (const StoreFailure& e) {
          WipeSecret(v.password);
          LogLine(std::string("cannot read the database: ") + e.what());
          ReplyTo(request,
                  HttpReply{503, "the hub cannot read its database; try again later", {}, false});
          return;
        }
        f.accountLookedUp = true;
        f.accountExists = account.has_value();
        if (account) {
          f.accountName = account->name;
          f.accountEnabled = account->enabled;
          request.storedHash = account->passwordHash;
          // A password verified before costs nothing and needs no throttle.
          if (verifier_.Remembered(account->name, v.password, account->passwordHash))
            f.password = PasswordCheck::kGood;
        }
        WipeSecret(v.password);
        if (f.password == PasswordCheck::kNotYet)
          f.lockedForMs = guard_.LockedFor(request.client, account ? account->name : v.name);
        continue;
      }
      case PostStep::Kind::kCheckPassword: {
        // Suspended first: the job may resume the request before this returns.
        MHD_suspend_connection(c);
        HttpRequest* r = &request;
        bool queued =
            checks_.TrySubmit([this, r, name = v.name, password = std::move(v.password)]() mutable {
              bool good = verifier_.CheckSlowly(name, password,
                                                r->facts.accountExists ? r->storedHash : "");
              WipeSecret(password);
              r->facts.password = good ? PasswordCheck::kGood : PasswordCheck::kWrong;
              MHD_resume_connection(r->connection);
            });
        WipeSecret(v.password);
        if (!queued) {
          // Answered 503 when the request comes back here.
          f.checksBusy = true;
          MHD_resume_connection(c);
        }
        return;
      }
      case PostStep::Kind::kStore: {
        MHD_suspend_connection(c);
        HttpRequest* r = &request;
        writer_.Submit(
            PendingPost{v.name, std::move(v.post), v.key}, [r](const WriteResult& result) {
              if (!result.committed)
                LogLine("cannot store a post from " + r->facts.accountName + ": " + result.failure);
              r->facts.stored = OutcomeOf(result);
              MHD_resume_connection(r->connection);
            });
        return;
      }
      case PostStep::Kind::kAnswer:
        if (v.reply.status == 201) {
          LogLine("one-liner " + v.reply.reason +
                  (f.stored && f.stored->kind == StoreOutcome::Kind::kRepeatOfKey
                       ? " posted again (the same Idempotency-Key) by "
                       : " posted by ") +
                  v.name + " from " + request.client);
        } else {
          std::string who = v.name.empty() ? "" : " (account " + v.name + ")";
          LogLine("refused a post from " + request.client + who + ": " +
                  std::to_string(v.reply.status) + " " + v.reply.reason);
        }
        ReplyTo(request, v.reply);
        return;
    }
  }
}
