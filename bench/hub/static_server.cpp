// The yardstick for the hub's GET figure: a cpp-httplib server built the way
// the hub's is (the same library, thread pool, keep-alive and timeouts) that
// answers one fixed body from memory and does nothing else.
//   bench_hub_static BODY_FILE READY_FILE [THREADS]
// Listens on a free port of 127.0.0.1, writes the port to READY_FILE, and
// runs until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BODY_FILE READY_FILE [THREADS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string body = buffer.str();
  const int threads = argc > 3 ? std::stoi(argv[3]) : 64;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  httplib::Server server;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_read_timeout(5);
  server.set_write_timeout(5);
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(100);
  server.set_tcp_nodelay(true);
  server.Get("/api/quipwall.xml", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"0123456789abcdef\"");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(body, "application/xml; charset=utf-8");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::ofstream(argv[2]) << "127.0.0.1:" << port << "\n";
  std::thread stopper([&] {
    int signo;
    sigwait(&stop, &signo);
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  server.listen_after_bind();
  stopper.join();
  return 0;
}
