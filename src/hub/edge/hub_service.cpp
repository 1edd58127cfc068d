/*
 * Answers a whole request according to its route. The wall's forms and the page's files go through
 * ServeForm, which reuses responses kept per thread until the wall's generation changes; other
 * JSON pages are rendered for the one request. A post runs as a loop over DecidePost: a step
 * either adds to request.facts and goes round again, or suspends the connection and leaves a job
 * to fill in the facts and resume it. Handle then runs again and the loop starts over from those
 * facts, so whatever must survive a suspension lives in the request, not in locals.
 */
#include "hub/edge/hub_service.h"

#include <microhttpd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "hub/edge/http_request.h"
#include "hub/edge/log.h"
#include "hub/logic/wall_json.h"
#include "hub/logic/wall_query.h"
#include "hub/logic/wall_xml.h"
#include "hub/logic/web_assets.h"

namespace {

// With a parameter no client-side cache takes it for another type.
constexpr const char* kWallType = "application/xml; charset=utf-8";
// The page's script and style are its own files: no inline script or
// style may run, nothing is loaded from elsewhere, and the page may not be
// framed.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The view points into memory the library holds for the connection, so it must not be kept beyond
// the request. A header sent without any value counts as absent.
std::optional<std::string_view> Header(MHD_Connection* connection, const char* name) {
  const char* value = nullptr;
  std::size_t size = 0;
  if (MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, name, std::strlen(name), &value,
                                    &size) != MHD_YES ||
      !value)
    return std::nullopt;
  return std::string_view(value, size);
}

// The forms of a body the hub serves, each with its headers.
enum class Form { kXml, kPage, kJson, kAtom, kStyle, kScript, kIcon };
// Must equal the number of values in Form: ThreadWall's arrays are indexed by the enum's value,
// and a form added without raising this would index past their end.
constexpr std::size_t kForms = 7;

void AddHeaders(MHD_Response* r, Form form, bool withBody) {
  auto add = [r](const char* name, const char* value) { MHD_add_response_header(r, name, value); };
  const char* type = nullptr;
  switch (form) {
    case Form::kXml:
      // The doors' answer has exactly the headers it always had.
      type = kWallType;
      break;
    case Form::kPage:
      type = "text/html; charset=utf-8";
      add(MHD_HTTP_HEADER_CONTENT_SECURITY_POLICY, kPagePolicy);
      add("Referrer-Policy", "no-referrer");
      break;
    case Form::kJson:
      type = "application/json";
      add(MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
      break;
    case Form::kAtom:
      type = "application/atom+xml; charset=utf-8";
      add(MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
      break;
    case Form::kStyle:
      type = "text/css; charset=utf-8";
      break;
    case Form::kScript:
      type = "text/javascript; charset=utf-8";
      break;
    case Form::kIcon:
      type = "image/svg+xml";
      break;
  }
  if (form != Form::kXml) add(MHD_HTTP_HEADER_X_CONTENT_TYPE_OPTIONS, "nosniff");
  add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  // A 304 has no body to describe, so it leaves out the type but keeps the headers above.
  if (withBody) add(MHD_HTTP_HEADER_CONTENT_TYPE, type);
}

// The body is copied because the library may still be sending it after the caller's RenderedBody
// is gone, as with the local one in ServeJson. Without a body (a 304) the entity tag is still
// sent. The caller owns one reference and must give it up with MHD_destroy_response.
MHD_Response* BodyResponse(const RenderedBody& body, Form form, bool withBody, bool close) {
  MHD_Response* r =
      withBody ? MHD_create_response_from_buffer(
                     body.body.size(), const_cast<char*>(body.body.data()), MHD_RESPMEM_MUST_COPY)
               : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, MHD_HTTP_HEADER_ETAG, body.entityTag.c_str());
  AddHeaders(r, form, withBody);
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  return r;
}

// For the wall's four forms the reference is good only while the wall is held; for the files it is
// good until the program ends.
const RenderedBody& BodyOf(const RenderedWall& wall, Form form) {
  // The page's files never change: their bodies are made once.
  static const std::array<RenderedBody, 3> kFiles = {
      RenderedBody{std::string(kWallStyle), WallEntityTag(kWallStyle)},
      RenderedBody{std::string(kWallScript), WallEntityTag(kWallScript)},
      RenderedBody{std::string(kWallIcon), WallEntityTag(kWallIcon)}};
  switch (form) {
    case Form::kXml:
      return wall.Xml();
    case Form::kPage:
      return wall.Page();
    case Form::kJson:
      return wall.Json();
    case Form::kAtom:
      return wall.Atom();
    case Form::kStyle:
      return kFiles[0];
    case Form::kScript:
      return kFiles[1];
    case Form::kIcon:
      break;
  }
  return kFiles[2];
}

// This thread's answers for the wall it last took: built once per wall and
// form, so serving it costs no lock and no copy (the response is this
// thread's own).
struct ThreadWall {
  // Only compared, never followed: it tells whether the answers below were made from the board now
  // asked for.
  const WallBoard* board = nullptr;
  std::uint64_t generation = 0;
  std::shared_ptr<const RenderedWall> wall;
  std::array<MHD_Response*, kForms> ok{};
  std::array<MHD_Response*, kForms> notModified{};

  ThreadWall() = default;
  ThreadWall(const ThreadWall&) = delete;
  ThreadWall& operator=(const ThreadWall&) = delete;
  ~ThreadWall() { Drop(); }
  // Gives up this thread's reference to each response. The library counts references, so one that
  // is still being sent to a slow client lives on until that is done.
  void Drop() {
    for (std::size_t i = 0; i < kForms; ++i) {
      if (ok[i]) MHD_destroy_response(ok[i]);
      if (notModified[i]) MHD_destroy_response(notModified[i]);
      ok[i] = notModified[i] = nullptr;
    }
  }
  // The wall as published last.
  const RenderedWall& Take(const WallBoard& from) {
    // Read before Current(): if a wall is published between the two calls, the newer wall is kept
    // under the older number and the next call merely takes it again. The other way round, an old
    // wall could be filed under the new number and served until the next publication.
    std::uint64_t now = from.Generation();
    if (board != &from || generation != now || !wall) {
      Drop();
      board = &from;
      generation = now;
      wall = from.Current();
    }
    // Good until this thread's next Take, which may let go of the wall.
    return *wall;
  }
};
thread_local ThreadWall threadWall;

void ServeForm(HttpRequest& request, const WallBoard& board, Form form) {
  ThreadWall& mine = threadWall;
  const RenderedWall& wall = mine.Take(board);
  const RenderedBody& body = BodyOf(wall, form);
  auto i = static_cast<std::size_t>(form);
  bool hit = false;
  if (auto header = Header(request.connection, MHD_HTTP_HEADER_IF_NONE_MATCH))
    hit = IfNoneMatchHits(*header, body.entityTag);
  if (request.closing) {
    // The last answers of a stopping server end their connections.
    MHD_Response* r = BodyResponse(body, form, !hit, true);
    QueueResponse(request, hit ? 304 : 200, r);
    MHD_destroy_response(r);
    return;
  }
  // Each form has two answers, built when first asked for. The first 200 for kJson fills ok[2];
  // later ones for the same wall only queue it again. These are shared between requests, so
  // nothing particular to one request, such as the closing header above, may be put in them.
  MHD_Response*& cached = hit ? mine.notModified[i] : mine.ok[i];
  if (!cached) cached = BodyResponse(body, form, !hit, false);
  QueueResponse(request, hit ? 304 : 200, cached);
}

// A page of the JSON from the one-liners kept in memory, when they hold it
// whole (see wall_board.h); false when the database must say.
bool PageFromWindow(const RenderedWall& wall, const WallQuery& q, std::size_t limit,
                    std::vector<WallEntry>& page) {
  const auto& w = wall.window;
  // Newest first: ids fall along the window. The first entry whose id is
  // below `id`, or (orEqual) at most `id`.
  auto first = [&](std::int64_t id, bool orEqual) {
    // With ids 9 7 5, first(7, true) is 1, the entry 7 itself, and first(7, false) is 2, the entry
    // 5. When no entry qualifies the result is w.size().
    return static_cast<std::size_t>(std::partition_point(w.begin(), w.end(),
                                                         [&](const auto& e) {
                                                           return orEqual ? e->entry.id > id
                                                                          : e->entry.id >= id;
                                                         }) -
                                    w.begin());
  };
  std::size_t from = 0, to = 0;
  if (q.since) {
    // Those right after `since`: all newer ones are here when the window
    // reaches down to it.
    to = first(*q.since, true);
    // Reaching the end means that no entry at or below `since` was seen, so newer ones may be
    // missing between it and the window. With 9 8 7 6 and since 4, an entry 5 could be in the
    // database alone.
    if (to == w.size() && !wall.windowComplete) return false;
    // Keeps those closest to `since`, not the newest: with 9 8 7 6, since 6 and limit 2, to is 3
    // and from is 1, which gives 8 and 7.
    from = to > limit ? to - limit : 0;
  } else {
    from = q.before ? first(*q.before, false) : 0;
    to = std::min(w.size(), from + limit);
    // A short page is final only if the window holds everything. With 9 8 7 6, before 8 and limit
    // 3, from is 2 and to is 4: two entries, so the database must say whether there is a third.
    if (to - from < limit && !wall.windowComplete) return false;
  }
  for (std::size_t i = from; i < to; ++i) page.push_back(w[i]->entry);
  return true;
}

// A write that was not committed is a failure whatever its verdict says, and its id is not passed
// on. For a ban the id is the ban's number, which TakePost writes to the log.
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
    case PostVerdict::Banned:
      o.kind = StoreOutcome::Kind::kBanned;
      break;
  }
  return o;
}

// For answers that hold only for the moment, hence no-store and no entity tag. The text is copied,
// so callers may pass a temporary.
void ReplyText(HttpRequest& request, int status, const std::string& text, const char* type) {
  MHD_Response* r = MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(r, MHD_HTTP_HEADER_X_CONTENT_TYPE_OPTIONS, "nosniff");
  if (request.closing) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  QueueResponse(request, status, r);
  MHD_destroy_response(r);
}

}  // namespace

// ServiceParts holds references, so each part must outlive the service.
HubService::HubService(ServiceParts parts, RateLimits limits, int maxEntries,
                       DatabaseIdentity database)
    : p_(parts), limits_(limits), maxEntries_(maxEntries), database_(std::move(database)) {}

void HubService::Stopping() {
  p_.events.CloseAll();
}

// A post comes through here again after each resume; its route and method are unchanged, so it
// lands in TakePost once more.
void HubService::Handle(HttpRequest& request) {
  switch (request.route) {
    case Route::kWall:
      if (request.method == Method::kPost) {
        TakePost(request);
      } else {
        ServeForm(request, p_.board, Form::kXml);
      }
      return;
    case Route::kPage:
      ServeForm(request, p_.board, Form::kPage);
      return;
    case Route::kJson:
      ServeJson(request);
      return;
    case Route::kAtom:
      ServeForm(request, p_.board, Form::kAtom);
      return;
    case Route::kStyle:
      ServeForm(request, p_.board, Form::kStyle);
      return;
    case Route::kScript:
      ServeForm(request, p_.board, Form::kScript);
      return;
    case Route::kIcon:
      ServeForm(request, p_.board, Form::kIcon);
      return;
    case Route::kEvents:
      // A HEAD gets the stream's type and ends at once; no stream is opened for it.
      if (request.method == Method::kHead) {
        ReplyText(request, 200, "", "text/event-stream");
      } else {
        p_.events.Open(request, Header(request.connection, "Last-Event-ID"));
      }
      return;
    case Route::kHealth:
      ServeHealth(request);
      return;
    case Route::kMetrics:
      ServeMetrics(request);
      return;
  }
}

void HubService::ServeJson(HttpRequest& request) {
  WallQueryCheck check = ParseWallQuery(request.query);
  if (!check.query) {
    ReplyTo(request, HttpReply{400, check.problem, {}, false});
    return;
  }
  const WallQuery& q = *check.query;
  auto limit = static_cast<std::size_t>(q.limit.value_or(maxEntries_));
  // A page from the top with the hub's own number of entries is the published JSON, so the
  // thread's ready response serves it. With maxEntries_ at 50, a limit of 50 and no limit at all
  // both end here.
  if (!q.before && !q.since && limit == static_cast<std::size_t>(maxEntries_)) {
    ServeForm(request, p_.board, Form::kJson);
    return;
  }
  std::vector<WallEntry> page;
  if (!PageFromWindow(threadWall.Take(p_.board), q, limit, page)) {
    try {
      // Read on this event loop's thread through its own reader, without suspending the request.
      page = p_.readers.ForThisThread().ReadPage(
          PageQuery{static_cast<int>(limit), q.before, q.since});
    } catch (const StoreFailure& e) {
      LogLine(std::string("cannot read the database: ") + e.what());
      ReplyTo(request,
              HttpReply{503, "the hub cannot read its database; try again later", {}, false});
      return;
    }
  }
  RenderedBody body{RenderWallJson(page), ""};
  // Made from the finished text, so a page has the same tag whether its entries came from the
  // window or the database, and If-None-Match works for both.
  body.entityTag = WallEntityTag(body.body);
  bool hit = false;
  if (auto header = Header(request.connection, MHD_HTTP_HEADER_IF_NONE_MATCH))
    hit = IfNoneMatchHits(*header, body.entityTag);
  MHD_Response* r = BodyResponse(body, Form::kJson, !hit, request.closing);
  QueueResponse(request, hit ? 304 : 200, r);
  MHD_destroy_response(r);
}

// The file is checked first, by device and inode: another file put at the same path does not pass,
// and a connection opened earlier could go on answering from a file that was moved or deleted. The
// database is asked only when the file is in place.
void HubService::ServeHealth(HttpRequest& request) {
  std::string problem;
  struct stat now {};
  // A database moved or deleted under the hub would take every post from
  // now on into a file that is gone at the next start.
  if (::stat(database_.path.c_str(), &now) != 0 || now.st_dev != database_.device ||
      now.st_ino != database_.inode) {
    problem = "the database file the hub uses is no longer at its path";
  } else {
    try {
      std::string reason;
      if (!p_.readers.ForThisThread().Answers(reason)) problem = "the database does not answer";
    } catch (const StoreFailure&) {
      problem = "the database cannot be opened";
    }
  }
  if (problem.empty()) {
    ReplyText(request, 200, "ok\n", "text/plain; charset=utf-8");
  } else {
    ReplyText(request, 503, problem + "\n", "text/plain; charset=utf-8");
  }
}

// The content type names the Prometheus text format.
void HubService::ServeMetrics(HttpRequest& request) {
  ReplyText(request, 200, RenderMetrics(p_.metrics.Snapshot()),
            "text/plain; version=0.0.4; charset=utf-8");
}

// Runs from the top on each pass. The headers and body are set anew; the account, the password's
// result and the store's outcome stay in the facts from earlier passes and move DecidePost on to
// its next step. Each case either continues the loop or returns, with the request answered or
// suspended.
void HubService::TakePost(HttpRequest& request) {
  MHD_Connection* c = request.connection;
  PostFacts& f = request.facts;
  f.authorization = Header(c, MHD_HTTP_HEADER_AUTHORIZATION);
  f.contentType = Header(c, MHD_HTTP_HEADER_CONTENT_TYPE);
  f.idempotencyKey = Header(c, "Idempotency-Key");
  f.body = request.body;
  while (true) {
    PostStep v = DecidePost(f, limits_);
    // The guard hears of a login's result before the step is carried out, so a wrong password is
    // counted even when the step is the answer that refuses it.
    switch (v.note) {
      case PostStep::Note::kFailure:
        p_.guard.Failure(request.client, v.name);
        break;
      case PostStep::Note::kSuccess:
        p_.guard.Success(v.name);
        break;
      case PostStep::Note::kNone:
        break;
    }
    switch (v.kind) {
      case PostStep::Kind::kLookUpAccount: {
        std::optional<AccountRow> account;
        try {
          account = p_.readers.ForThisThread().FindAccount(v.name);
        } catch (const StoreFailure& e) {
          // The step's copy of the password is wiped on this way out as well as on the normal one
          // below.
          WipeSecret(v.password);
          LogLine(std::string("cannot read the database: ") + e.what());
          ReplyTo(request,
                  HttpReply{503, "the hub cannot read its database; try again later", {}, false});
          return;
        }
        // Set for an unknown name too, so that "not asked yet" and "no such account" stay apart.
        f.accountLookedUp = true;
        f.accountExists = account.has_value();
        if (account) {
          f.accountName = account->name;
          f.accountEnabled = account->enabled;
          // Kept in the request because the slow check reads it on another thread, after `account`
          // here is gone.
          request.storedHash = account->passwordHash;
          // A password verified before costs nothing and needs no throttle.
          if (p_.verifier.Remembered(account->name, v.password, account->passwordHash))
            f.password = PasswordCheck::kGood;
        }
        WipeSecret(v.password);
        // Asked only when the remembered password did not settle the matter, so an account's lock
        // does not stop a client whose password is already known to be good.
        if (f.password == PasswordCheck::kNotYet)
          f.lockedForMs = p_.guard.LockedFor(request.client, account ? account->name : v.name);
        continue;
      }
      case PostStep::Kind::kCheckPassword: {
        // Suspended first: the job may resume the request before this returns.
        MHD_suspend_connection(c);
        // The job keeps this pointer, so the request must stay alive and in place while its
        // connection is suspended.
        HttpRequest* r = &request;
        bool queued = p_.checks.TrySubmit([this, r, name = v.name,
                                           password = std::move(v.password)]() mutable {
          bool good =
              p_.verifier.CheckSlowly(name, password, r->facts.accountExists ? r->storedHash : "");
          WipeSecret(password);
          // The result is written before the resume. From then on the request belongs to its event
          // loop again, which may already be answering it, so the job must not touch it
          // afterwards.
          r->facts.password = good ? PasswordCheck::kGood : PasswordCheck::kWrong;
          MHD_resume_connection(r->connection);
        });
        WipeSecret(v.password);
        if (!queued) {
          // Answered 503 when the request comes back here.
          f.checksBusy = true;
          // No job holds the request in this case, so nothing else would ever resume it.
          MHD_resume_connection(c);
        }
        return;
      }
      case PostStep::Kind::kStore: {
        // Suspended before the submit for the same reason as above: the writer may call back
        // before Submit returns. The callback likewise logs and sets `stored` first and resumes
        // last.
        MHD_suspend_connection(c);
        HttpRequest* r = &request;
        p_.writer.Submit(
            PendingPost{v.name, std::move(v.post), v.key}, [r](const WriteResult& result) {
              if (!result.committed)
                LogLine("cannot store a post from " + r->facts.accountName + ": " + result.failure);
              r->facts.stored = OutcomeOf(result);
              MHD_resume_connection(r->connection);
            });
        return;
      }
      // Ends the loop, so a post that was suspended twice, for its password and for the store, is
      // still counted and logged once.
      case PostStep::Kind::kAnswer:
        p_.metrics.CountPost(v.outcome);
        // The log uses a 201's reason as the one-liner's number. A repeated key may be answered
        // 201 as well, and only the stored outcome tells the two apart.
        if (v.reply.status == 201) {
          LogLine("one-liner " + v.reply.reason +
                  (f.stored && f.stored->kind == StoreOutcome::Kind::kRepeatOfKey
                       ? " posted again (the same Idempotency-Key) by "
                       : " posted by ") +
                  v.name + " from " + request.client);
        } else {
          // The name is empty when the refusal came before any account was named.
          std::string who = v.name.empty() ? "" : " (account " + v.name + ")";
          // The log says which ban, the poster is not told.
          std::string ban = v.outcome == PostStep::Outcome::kBanned && f.stored
                                ? " (ban " + std::to_string(f.stored->id) + ")"
                                : "";
          LogLine("refused a post from " + request.client + who + ": " +
                  std::to_string(v.reply.status) + " " + v.reply.reason + ban);
        }
        ReplyTo(request, v.reply);
        return;
    }
  }
}
