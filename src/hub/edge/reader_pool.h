// One read connection to the database per server thread, opened on the
// thread's first request and closed with the pool. Requests on different
// threads so never wait for each other's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub/edge/store.h"

class ReaderPool {
 public:
  explicit ReaderPool(std::string path);
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // This thread's connection; throws StoreFailure when it cannot be opened.
  HubStore& ForThisThread();

 private:
  std::string path_;
  std::uint64_t generation_;  // tells this pool's thread-local entries from an earlier pool's
  std::mutex mu_;
  std::vector<std::unique_ptr<HubStore>> stores_;
};
