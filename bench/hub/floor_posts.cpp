// The floor for the hub's POST figure: the inserts the hub makes for its
// posts, straight into SQLite, with nothing of HTTP, credentials or checks.
// As in the hub: WAL, synchronous=FULL, and one writer thread that takes
// every post waiting into one transaction and then answers them all, while
// CLIENTS threads each post, wait for their answer and post again.
//   bench_hub_floor DATABASE CLIENTS POSTS  ->  prints "posts/s N"
// DATABASE must be a hub's (made by quipwal-hub), so the table is the same.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item {
  std::string text, alias, bbsName, account;
  bool done = false;
};

std::mutex mu;
std::condition_variable wake, answered;
std::deque<Item*> queue;
bool stopping = false;

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "bench_hub_floor: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Writer(sqlite3* db) {
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO oneliners (text, alias, bbsname, account, posted_ms, "
                           "idempotency_key) VALUES (?1, ?2, ?3, ?4, ?5, NULL)",
                           -1, &insert, nullptr),
        db, "prepare");
  std::vector<Item*> batch;
  while (true) {
    batch.clear();
    {
      std::unique_lock lock(mu);
      wake.wait(lock, [] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      while (!queue.empty() && batch.size() < 512) {
        batch.push_back(queue.front());
        queue.pop_front();
      }
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    for (Item* item : batch) {
      sqlite3_bind_text(insert, 1, item->text.data(), static_cast<int>(item->text.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, item->alias.data(), static_cast<int>(item->alias.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, item->bbsName.data(), static_cast<int>(item->bbsName.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, item->account.data(), static_cast<int>(item->account.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, now);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    {
      std::lock_guard lock(mu);
      for (Item* item : batch) item->done = true;
    }
    answered.notify_all();
  }
  sqlite3_finalize(insert);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_hub_floor DATABASE CLIENTS POSTS\n");
    return 2;
  }
  int clients = std::atoi(argv[2]);
  long posts = std::atol(argv[3]);
  sqlite3* db = nullptr;
  Check(sqlite3_open(argv[1], &db), db, "open");
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr),
        db, "pragmas");
  std::thread writer(Writer, db);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  long each = posts / clients;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([c, each] {
      for (long i = 0; i < each; ++i) {
        Item item{"floor " + std::to_string(c) + " post " + std::to_string(i), "Bencher",
                  "Bench BBS " + std::to_string(c), "bench" + std::to_string(c)};
        std::unique_lock lock(mu);
        queue.push_back(&item);
        wake.notify_one();
        answered.wait(lock, [&] { return item.done; });
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  wake.notify_one();
  writer.join();
  sqlite3_close(db);
  std::printf("posts/s %.0f\n", static_cast<double>(each * clients) / seconds);
  return 0;
}
