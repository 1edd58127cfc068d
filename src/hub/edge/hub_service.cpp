/*
 * Turns requests for one path into reads of the cached wall or writes of one-liners. A GET asks
 * the wall cache for the rendered wall over this thread's own database connection. A POST passes
 * checks of credentials, account, content type and form before it goes to the writer, where the
 * request thread waits for the commit. Answer sets a status and its one-line text, and Refuse adds
 * a log line to that. Two hooks surround the routes: one turns a body away before it is read, the
 * other gives a text to errors that have none.
 */
#include "hub/edge/hub_service.h"

#include <string>

#include "hub/edge/http_server.h"
#include "hub/edge/log.h"
#include "hub/logic/basic_auth.h"
#include "hub/logic/header_text.h"
#include "hub/logic/post_rules.h"
#include "hub/logic/wall_xml.h"

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
// With a parameter the library does not compress the wall on the fly: the
// body stays the one rendered, and its entity tag stays true.
constexpr const char* kWallType = "application/xml; charset=utf-8";
constexpr const char* kChallenge = "Basic realm=\"quipwal-hub\", charset=\"UTF-8\"";

void Answer(httplib::Response& res, int status, const std::string& line) {
  res.status = status;
  res.set_content(line + "\n", kTextType);
}

// For faults on the client's side. When the database fails, the callers use Answer and write their
// own log line, since no post was refused on its merits.
void Refuse(const httplib::Request& req, httplib::Response& res, int status,
            const std::string& reason, const std::string& account = "") {
  Answer(res, status, reason);
  std::string who = account.empty() ? "" : " (account " + account + ")";
  LogLine("refused a post from " + req.remote_addr + who + ": " + std::to_string(status) + " " +
          reason);
}

// The type must end where the form name ends or go on with a parameter:
// "application/x-www-form-urlencoded; charset=utf-8" passes, the same name with one more letter
// does not.
bool IsFormType(std::string_view type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (!StartsWithNoCase(type, kForm)) return false;
  std::string_view rest = type.substr(kForm.size());
  return rest.empty() || rest[0] == ';' || rest[0] == ' ' || rest[0] == '\t';
}

// Completes the phrase "in the last ...": 60 gives "minute", 600 gives "10 minutes" and 90, not a
// whole number of minutes, gives "90 seconds".
std::string WindowText(int seconds) {
  if (seconds % 60 == 0) {
    int minutes = seconds / 60;
    return minutes == 1 ? "minute" : std::to_string(minutes) + " minutes";
  }
  return std::to_string(seconds) + " seconds";
}

void ServeWall(HubService& service, const httplib::Request& req, httplib::Response& res) {
  // Shared ownership keeps this rendering alive until the answer is filled, even if a newer wall
  // takes its place meanwhile.
  std::shared_ptr<const RenderedWall> wall;
  try {
    wall = service.wall.Current(service.readers.ForThisThread());
  } catch (const StoreFailure& e) {
    LogLine(std::string("cannot read the database: ") + e.what());
  }
  // Reached after a logged failure and also when the cache hands back nothing, so the code below
  // can rely on a wall.
  if (!wall) {
    Answer(res, 503, "the hub cannot read its database; try again later");
    return;
  }
  res.set_header("ETag", wall->entityTag);
  // Clients may keep the wall but must ask again before using it, which is what makes the 304
  // below useful.
  res.set_header("Cache-Control", "no-cache");
  // Both headers are set before this test, so a 304 carries the same tag as a full answer.
  if (IfNoneMatchHits(req.get_header_value("If-None-Match"), wall->entityTag)) {
    res.status = 304;
    return;
  }
  res.set_content(wall->body, kWallType);
}

// The order of the checks matters: the form is examined after the account is proven, so a stranger
// learns nothing about the form rules and costs no write.
void TakePost(HubService& service, const httplib::Request& req, httplib::Response& res) {
  std::optional<BasicCredentials> credentials;
  if (req.has_header("Authorization"))
    credentials = ParseBasicAuthorization(req.get_header_value("Authorization"));
  if (!credentials) {
    res.set_header("WWW-Authenticate", kChallenge);
    Refuse(req, res, 401, "credentials required: HTTP Basic with a hub account");
    return;
  }
  std::optional<AccountRow> account;
  try {
    account = service.readers.ForThisThread().FindAccount(credentials->name);
  } catch (const StoreFailure& e) {
    LogLine(std::string("cannot read the database: ") + e.what());
    Answer(res, 503, "the hub cannot read its database; try again later");
    return;
  }
  // An unknown name and a wrong password end in the same answer, so the reply does not tell which
  // names exist.
  bool good = account &&
              service.verifier.Verify(account->name, credentials->password, account->passwordHash);
  // The password has served its purpose once Verify returns; wiping it before the branches covers
  // each way out below.
  WipeSecret(credentials->password);
  if (!good) {
    res.set_header("WWW-Authenticate", kChallenge);
    Refuse(req, res, 401, "wrong account name or password", credentials->name);
    return;
  }
  // Tested after the password, so that an account is disabled is told to someone who knows its
  // password.
  if (!account->enabled) {
    res.set_header("WWW-Authenticate", kChallenge);
    Refuse(req, res, 401, "the account " + account->name + " is disabled", account->name);
    return;
  }
  if (!IsFormType(req.get_header_value("Content-Type"))) {
    Refuse(req, res, 415, "the body must be application/x-www-form-urlencoded", account->name);
    return;
  }
  PostCheck check = CheckPostForm(req.body);
  if (!check.post) {
    Refuse(req, res, check.refusal.status, check.refusal.reason, account->name);
    return;
  }
  // The row's spelling of the name is stored, not the client's. Names are looked up without regard
  // to case, but the rate and repeat queries compare the stored account exactly, so "Bob" and
  // "bob" must end up as one spelling.
  WriteResult result = service.writer.Submit(PendingPost{account->name, std::move(*check.post)});
  if (!result.committed) {
    LogLine("cannot store a post from " + account->name + ": " + result.failure);
    Answer(res, 503, "the hub could not store the one-liner; try again later");
    return;
  }
  switch (result.outcome.verdict) {
    case PostVerdict::Stored:
      LogLine("one-liner " + std::to_string(result.outcome.id) + " posted by " + account->name +
              " from " + req.remote_addr);
      Answer(res, 201, std::to_string(result.outcome.id));
      return;
    case PostVerdict::TooMany:
      // The rate is counted over the past 60 seconds, so after that long without a stored post the
      // account has room again.
      res.set_header("Retry-After", "60");
      Refuse(req, res, 429,
             "more than " + std::to_string(service.limits.postsPerMinute) +
                 " posts a minute from this account",
             account->name);
      return;
    case PostVerdict::Repeated:
      Refuse(req, res, 429,
             "the same one-liner came from this account in the last " +
                 WindowText(service.limits.repeatWindowSeconds),
             account->name);
      return;
  }
}

void MethodNotAllowed(const httplib::Request&, httplib::Response& res) {
  res.set_header("Allow", "GET, HEAD, POST");
  Answer(res, 405, "only GET, HEAD and POST are served here");
}

}  // namespace

// The handlers keep a reference to service, so it must outlive the server. The library also uses
// the Get handler for HEAD, which is why HEAD appears in the Allow header without a route here.
void InstallHubRoutes(httplib::Server& server, HubService& service) {
  server.Get(kWallPath, [&service](const httplib::Request& req, httplib::Response& res) {
    ServeWall(service, req, res);
  });
  server.Post(kWallPath, [&service](const httplib::Request& req, httplib::Response& res) {
    TakePost(service, req, res);
  });
  server.Put(kWallPath, MethodNotAllowed);
  server.Patch(kWallPath, MethodNotAllowed);
  server.Delete(kWallPath, MethodNotAllowed);
  server.Options(kWallPath, MethodNotAllowed);
  // Bodies that are too large, or compressed (unpacked they could be any
  // size), are refused before they are read. The unread body ends the
  // connection after the answer.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    std::string encoding = req.get_header_value("Content-Encoding");
    bool compressed = !encoding.empty() && encoding != "identity";
    bool tooLarge = req.has_header("Content-Length") &&
                    req.get_header_value<std::uint64_t>("Content-Length") > kMaxPostBodyBytes;
    if (!compressed && !tooLarge) return httplib::Server::HandlerResponse::Unhandled;
    // A body that is both compressed and too large is answered as compressed, with 415.
    if (compressed) {
      Refuse(req, res, 415, "compressed request bodies are not accepted");
    } else {
      // The number is written out in this text and in the error handler's, so both must follow a
      // change of kMaxPostBodyBytes.
      Refuse(req, res, 413, "the request body is larger than 4096 bytes");
    }
    // The header tells the client; the call below sets this thread's flag, which makes the
    // connection loop stop after the answer.
    res.set_header("Connection", "close");
    CloseConnectionAfterResponse();
    return httplib::Server::HandlerResponse::Handled;
  });
  // Statuses the library sets itself get a reason line too.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A handler that used Answer has already given its reason, and that must not be
        // overwritten.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404:
            Answer(res, 404, std::string("not found; the wall is at ") + kWallPath);
            break;
          case 413:
            Answer(res, 413, "the request body is larger than 4096 bytes");
            break;
          case 414:
            Answer(res, 414, "the request line is too long");
            break;
          default:
            Answer(res, res.status, "bad request");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}
