/*
 * Gives each calling thread its own connection, remembered in a thread-local entry, while the pool
 * owns the stores and closes them when it is destroyed.
 */
#include "hub/edge/reader_pool.h"

#include <atomic>

namespace {

// Counts from 1, so a fresh thread's entry with generation 0 matches no pool.
std::atomic<std::uint64_t> nextGeneration{1};

struct ThreadReader {
  std::uint64_t generation = 0;
  HubStore* store = nullptr;
};
thread_local ThreadReader threadReader;

}  // namespace

ReaderPool::ReaderPool(std::string path)
    : path_(std::move(path)), generation_(nextGeneration.fetch_add(1)) {}

ReaderPool::~ReaderPool() = default;

HubStore& ReaderPool::ForThisThread() {
  if (threadReader.generation == generation_) return *threadReader.store;
  std::string error;
  std::unique_ptr<HubStore> store = HubStore::Open(path_, OpenMode::MustExist, error);
  if (!store) throw StoreFailure(error);
  HubStore* raw = store.get();
  {
    std::lock_guard lock(mu_);
    stores_.push_back(std::move(store));
  }
  threadReader = ThreadReader{generation_, raw};
  return *raw;
}
