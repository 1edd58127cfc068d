/*
 * Keeps the last rendered wall behind an atomic shared pointer and swaps in a new one when the
 * store's counter differs. Current takes no lock while the counter matches; it and Refresh both
 * render under renderMu_. Readers keep the wall they were given, even after a swap.
 */
#include "hub/edge/wall_cache.h"

#include "hub/logic/wall_xml.h"

WallCache::WallCache(int maxEntries)
    : maxEntries_(maxEntries), current_(std::make_shared<const RenderedWall>()) {}

std::shared_ptr<const RenderedWall> WallCache::RenderFrom(HubStore& store) {
  WallSnapshot snapshot = store.ReadWall(maxEntries_);
  auto wall = std::make_shared<RenderedWall>();
  wall->counter = snapshot.counter;
  wall->body = RenderWallXml(snapshot.newestFirst);
  wall->entityTag = WallEntityTag(wall->body);
  renders_.fetch_add(1);
  std::shared_ptr<const RenderedWall> done = std::move(wall);
  current_.store(done);
  return done;
}

std::shared_ptr<const RenderedWall> WallCache::Current(HubStore& reader) {
  std::shared_ptr<const RenderedWall> wall = current_.load();
  try {
    std::int64_t counter = reader.ChangeCounter();
    if (counter == wall->counter) return wall;
    std::lock_guard lock(renderMu_);
    wall = current_.load();
    if (counter == wall->counter) return wall;  // another request rendered it meanwhile
    return RenderFrom(reader);
  } catch (const StoreFailure&) {
    // A counter of -1 marks the constructor's empty placeholder, which must not be served.
    if (wall->counter >= 0) return wall;
    return nullptr;
  }
}

void WallCache::Refresh(HubStore& store) {
  std::lock_guard lock(renderMu_);
  RenderFrom(store);
}
