// The wall as served: rendered once per change and kept in memory.
//
// A request asks its connection for the change counter (a small read) and
// gets the rendered wall straight back while the counter is unchanged; the
// first request after a change renders the new wall, once, while the others
// wait for it. So a post, or a removal made from the command line, is on the
// wall for the very next request, and no request renders a wall it need not.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hub/edge/store.h"

struct RenderedWall {
  std::int64_t counter = -1;
  std::string body;
  std::string entityTag;
};

class WallCache {
 public:
  explicit WallCache(int maxEntries);

  // The current wall, re-rendered through `reader` when the database moved
  // on. If the database cannot be read, the wall last rendered, or nullptr
  // when there is none yet.
  std::shared_ptr<const RenderedWall> Current(HubStore& reader);

  // Renders through `store` now (the writer does this after each commit).
  void Refresh(HubStore& store);

  std::uint64_t Renders() const { return renders_.load(); }

 private:
  std::shared_ptr<const RenderedWall> RenderFrom(HubStore& store);

  int maxEntries_;
  std::mutex renderMu_;
  std::atomic<std::shared_ptr<const RenderedWall>> current_;
  std::atomic<std::uint64_t> renders_{0};
};
