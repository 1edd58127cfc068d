// The wall as served: rendered once per change, by the one thread that
// writes (after its own commits, and when another process changed the
// database), and published here for the request threads.
//
// A request reads only Generation(), an atomic number that moves with each
// publication, and keeps what it built from the wall it last took (its
// thread's responses); only when the number moved does it take the new wall
// through Current(), under a lock held for a pointer copy. So serving an
// unchanged wall takes no lock that readers contend for and no query.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct RenderedWall {
  std::string body;
  std::string entityTag;
};

class WallBoard {
 public:
  WallBoard();

  void Publish(std::shared_ptr<const RenderedWall> wall);
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  std::shared_ptr<const RenderedWall> Current() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const RenderedWall> current_;
  std::atomic<std::uint64_t> generation_{0};
};
