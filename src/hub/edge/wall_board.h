// The wall as served: the newest one-liners on the wall, taken by the one
// thread that writes (after its own commits, and when another process
// changed the database) and published here for the request threads.
//
// The writer renders the doors' list before it publishes (a post's answer
// waits for it); every other form (the page, the JSON's first page, the
// feed, the page's update event) is rendered by the first request that
// wants it, once per publication, so a busy writer spends nothing on forms
// no one reads. Either way a GET is served from memory.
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

// A one-liner kept in memory, with its lines of the doors' list, made once
// when it joins the window (so a new wall costs a copy of each, not its
// rendering again).
struct KeptOneliner {
  explicit KeptOneliner(WallEntry e);
  WallEntry entry;
  std::string xml;
};

// What the wall's forms are made with.
struct WallLook {
  int maxEntries = 100;
  std::string title;
  std::string hubId;  // the feed's ids
};

class RenderedWall {
 public:
  RenderedWall();  // an empty wall
  RenderedWall(std::vector<std::shared_ptr<const KeptOneliner>> window, bool windowComplete,
               std::int64_t onWall, std::shared_ptr<const WallLook> look);
  RenderedWall(const RenderedWall&) = delete;
  RenderedWall& operator=(const RenderedWall&) = delete;

  const RenderedBody& Xml() const { return xml_; }
  const RenderedBody& Page() const;
  const RenderedBody& Json() const;
  const RenderedBody& Atom() const;
  const std::string& EventData() const;  // one line of JSON

  // The newest one-liners on the wall (up to kWallWindow), newest first.
  const std::vector<std::shared_ptr<const KeptOneliner>> window;
  const bool windowComplete = true;  // it holds every one-liner on the wall
  const std::int64_t onWall = 0;

 private:
  std::vector<WallEntry> Shown(std::size_t most) const;

  std::shared_ptr<const WallLook> look_;
  RenderedBody xml_;
  mutable std::once_flag pageOnce_, jsonOnce_, atomOnce_, eventOnce_;
  mutable RenderedBody page_, json_, atom_;
  mutable std::string eventData_;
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
