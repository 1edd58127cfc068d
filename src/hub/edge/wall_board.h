// The wall as served: rendered once per change, by the one thread that
// writes (after its own commits, and when another process changed the
// database), and published here for the request threads, in each form the
// hub serves (the doors' list, the page, the JSON's first page, the feed,
// the page's update event) with the newest one-liners for the JSON's other
// pages.
//
// A request reads only Generation(), an atomic number that moves with each
// publication, and keeps what it built from the wall it last took (its
// thread's responses); only when the number moved does it take the new wall
// through Current(), under a lock held for a pointer copy. So serving an
// unchanged wall takes no lock that readers contend for and no query. A
// listener (the event streams) is told after each publication.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub/logic/wall_xml.h"

struct RenderedBody {
  std::string body;
  std::string entityTag;
};

// The newest one-liners kept for the JSON's pages.
inline constexpr std::size_t kWallWindow = 1000;

struct RenderedWall {
  RenderedBody xml, page, json, atom;
  std::string eventData;  // the page's update: one line of JSON
  // The newest one-liners on the wall (up to kWallWindow), newest first.
  std::vector<std::shared_ptr<const WallEntry>> window;
  bool windowComplete = true;  // it holds every one-liner on the wall
  std::int64_t onWall = 0;
};

class WallBoard {
 public:
  WallBoard();

  void Publish(std::shared_ptr<const RenderedWall> wall);
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  std::shared_ptr<const RenderedWall> Current() const;
  // Called on the publishing thread after each publication.
  void SetListener(std::function<void()> listener);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const RenderedWall> current_;
  std::function<void()> listener_;
  std::atomic<std::uint64_t> generation_{0};
};
