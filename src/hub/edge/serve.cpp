/*
 * Brings the hub up in order of dependence: signal mask, libsodium, database, first wall, writer
 * thread, and the socket last. The main thread then sits in the library's accept loop while a
 * second thread waits for a stop signal. Either side can end first: a signal makes the second
 * thread stop the server, and a server that ends by itself wakes the second thread. Once both are
 * done, the writer is stopped and the exit code tells how the server ended.
 */
#include "hub/edge/serve.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "hub/edge/credentials.h"
#include "hub/edge/files.h"
#include "hub/edge/http_server.h"
#include "hub/edge/hub_service.h"
#include "hub/edge/log.h"
#include "hub/edge/post_writer.h"
#include "hub/edge/reader_pool.h"
#include "hub/edge/wall_cache.h"

namespace {

// An address with a colon is IPv6 and needs brackets to set off the port: "::1" and 8080 give
// "[::1]:8080".
std::string AddressText(const ListenAddress& a, int port) {
  bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(port);
}

// SIGTERM and SIGINT stop the server; SIGUSR1 is how the main thread ends
// the waiting thread when the server ended on its own.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

int RunServe(const Invocation& inv) {
  const ServeSettings& s = inv.serve;
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the waiting thread below takes the signals.
  sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!StartCrypto()) {
    LogLine("libsodium cannot start");
    return kExitFailure;
  }
  std::string error;
  std::unique_ptr<HubStore> store = HubStore::Open(inv.database, OpenMode::CreateIfMissing, error);
  if (!store) {
    LogLine(error);
    return kExitDatabase;
  }
  WallCache wall(s.maxEntries);
  try {
    // Rendering once before the socket opens shows early whether the database can be read.
    wall.Refresh(*store);
  } catch (const StoreFailure& e) {
    LogLine(std::string("cannot read the database ") + inv.database + ": " + e.what());
    return kExitDatabase;
  }
  ReaderPool readers(inv.database);
  CredentialVerifier verifier;
  // From here on the store belongs to the writer thread, which also runs this refresh; the request
  // threads read through their own connections.
  PostWriter writer(*store, s.limits, WallClockMs, [&] { wall.Refresh(*store); });
  HubService service{readers, wall, verifier, writer, s.limits};

  HttpSettings http;
  http.threads = s.threads;
  http.connection.timeoutMs = s.timeoutSeconds * 1000;
  // A timeout of 10 seconds gives 10000 ms above and a deadline of 30000 ms here.
  http.connection.requestDeadlineMs = 3 * s.timeoutSeconds * 1000;
  HubHttpServer server(http);
  InstallHubRoutes(server, service);

  int port = s.listen.port;
  bool bound;
  // Port 0 lets the system choose, and the chosen port is what the ready file and the log name.
  if (port == 0) {
    port = server.bind_to_any_port(s.listen.host);
    bound = port > 0;
  } else {
    bound = server.bind_to_port(s.listen.host, port);
  }
  if (!bound) {
    int err = errno;
    LogLine("cannot listen on " + AddressText(s.listen, s.listen.port) + ": " +
            (err ? std::strerror(err) : "the address cannot be used"));
    writer.Stop();
    return kExitFailure;
  }
  if (!server.WidenListenQueue())
    LogLine("cannot widen the connection queue; bursts may be refused");
  std::string where = AddressText(s.listen, port);
  // Written after the socket is bound and listening, so whoever waits for the file can connect at
  // once.
  if (!s.readyFile.empty() && !WriteFileReplacing(s.readyFile, where + "\n", error)) {
    LogLine(error);
    writer.Stop();
    return kExitFailure;
  }
  LogLine("serving " + inv.database + " at http://" + where + kWallPath);

  std::atomic<bool> listening_done{false};
  std::thread stopper([&] {
    int signo = 0;
    sigwait(&stopSignals, &signo);
    if (signo == SIGUSR1 || listening_done) return;
    LogLine(std::string("stopping on ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
            ": finishing the requests under way");
    // stop() only takes effect once the server runs; it may not run yet.
    while (!server.is_running() && !listening_done)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!listening_done) server.stop();
  });
  bool clean = server.listen_after_bind();
  listening_done = true;
  // The thread is not joined yet, so its handle is still valid. The signal is blocked, so it stays
  // pending until sigwait takes it and does not end the process.
  pthread_kill(stopper.native_handle(), SIGUSR1);  // ends its wait if no signal came
  stopper.join();
  // The accept loop has returned and its request threads are finished, so no Submit can follow
  // this.
  writer.Stop();
  LogLine(clean ? "stopped" : "the server failed");
  return clean ? kExitOk : kExitFailure;
}
