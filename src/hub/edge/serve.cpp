#include "hub/edge/serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hub/edge/credentials.h"
#include "hub/edge/event_streams.h"
#include "hub/edge/files.h"
#include "hub/edge/http_server.h"
#include "hub/edge/hub_service.h"
#include "hub/edge/listen_socket.h"
#include "hub/edge/log.h"
#include "hub/edge/login_guard.h"
#include "hub/edge/metrics.h"
#include "hub/edge/post_writer.h"
#include "hub/edge/reader_pool.h"
#include "hub/edge/slow_checks.h"
#include "hub/edge/wall_board.h"

namespace {

// Slow password checks at once (each takes 64 MiB while it runs), and how
// many may wait for one before a request is answered 503.
constexpr int kSlowCheckThreads = 4;
constexpr std::size_t kSlowCheckQueue = 64;

// An address with a colon is IPv6 and needs brackets to set off the port: "::1" and 8080 give
// "[::1]:8080".
std::string AddressText(const ListenAddress& a, int port) {
  bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(port);
}

// The signals the main thread waits for, blocked in every thread (the
// library's included: they inherit the mask). SIGTERM and SIGINT stop the
// server; SIGHUP and SIGUSR1 mean nothing to it and are taken and dropped,
// so neither ends the hub nor keeps a later SIGTERM from stopping it.
sigset_t ServeSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, s);
  return set;
}

// Why serve cannot write its database (one that exists), or "".
std::string WhyNotWritable(const std::string& path) {
  std::string dir = DirectoryOf(path);
  if (::access(path.c_str(), F_OK) != 0) return "";  // made anew below, or the open says why
  if (::access(path.c_str(), W_OK) != 0)
    return "cannot write the database " + path + ": " + std::strerror(errno);
  // The WAL and shared-memory files are made beside it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "cannot write in the database's directory " + dir + ": " + std::strerror(errno);
  return "";
}

int WaitForStop(const sigset_t& signals) {
  while (true) {
    int signo = 0;
    if (sigwait(&signals, &signo) != 0) continue;
    if (signo == SIGTERM || signo == SIGINT) return signo;
  }
}

}  // namespace

int RunServe(const Invocation& inv) {
  const ServeSettings& s = inv.serve;
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the main thread's wait below takes the signals.
  sigset_t signals = ServeSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!StartCrypto()) {
    LogLine("libsodium cannot start");
    return kExitFailure;
  }
  // Better a refusal now than a 503 for every post from then on.
  std::string error = WhyNotWritable(inv.database);
  if (!error.empty()) {
    LogLine(error);
    return kExitDatabase;
  }
  std::unique_ptr<HubStore> store = HubStore::Open(inv.database, OpenMode::CreateIfMissing, error);
  if (!store) {
    LogLine(error);
    return kExitDatabase;
  }
  if (!store->Writable()) {
    LogLine("cannot write the database " + inv.database + ": it is read-only");
    return kExitDatabase;
  }
  long files = RaiseOpenFileLimit();
  if (files > 0 && files < s.maxConnections + 64)
    LogLine("the open-file limit is " + std::to_string(files) +
            ", below --max-connections; connections beyond it are refused");

  DatabaseIdentity identity{inv.database};
  struct stat opened {};
  if (::stat(inv.database.c_str(), &opened) == 0) {
    identity.device = opened.st_dev;
    identity.inode = opened.st_ino;
  }

  HubMetrics metrics;
  WallBoard board;
  EventStreams events(board, &metrics);
  board.SetListener([&events] { events.Wake(); });
  std::unique_ptr<PostWriter> writer;
  try {
    writer = std::make_unique<PostWriter>(*store, s.limits, WallClockMs, board,
                                          WallSettings{s.maxEntries, s.title}, &metrics);
  } catch (const StoreFailure& e) {
    LogLine(std::string("cannot read the database ") + inv.database + ": " + e.what());
    return kExitDatabase;
  }
  ReaderPool readers(inv.database);
  CredentialVerifier verifier;
  SlowChecks checks(kSlowCheckThreads, kSlowCheckQueue);
  LoginGuard guard;
  HubService service(
      ServiceParts{readers, board, verifier, checks, guard, *writer, events, metrics}, s.limits,
      s.maxEntries, identity);

  int port = 0;
  int listenFd = OpenListenSocket(s.listen, port, error);
  if (listenFd < 0) {
    LogLine("cannot listen on " + AddressText(s.listen, s.listen.port) + ": " + error);
    return kExitFailure;
  }
  HttpSettings http;
  http.threads = s.threads;
  http.timeoutSeconds = s.timeoutSeconds;
  http.maxConnections = s.maxConnections;
  http.maxConnectionsPerAddress = s.maxConnectionsPerAddress;
  http.trustedProxies = s.trustedProxies;
  HttpServer server(http, service, &metrics);
  if (!server.Start(listenFd, s.listen.host.find(':') != std::string::npos, error)) {
    ::close(listenFd);
    LogLine(error);
    return kExitFailure;
  }
  std::string where = AddressText(s.listen, port);
  if (!s.readyFile.empty() && !WriteFileReplacing(s.readyFile, where + "\n", error)) {
    LogLine(error);
    server.Stop();
    return kExitFailure;
  }
  LogLine("serving " + inv.database + " at http://" + where + kWallPath + " (the page at http://" +
          where + "/)");

  int signo = WaitForStop(signals);
  LogLine(std::string("stopping on ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
          ": finishing the requests under way");
  server.Stop();
  writer->Stop();
  board.SetListener(nullptr);
  LogLine("stopped");
  return kExitOk;
}
