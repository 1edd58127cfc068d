/*
 * Renders a state of the wall into tagged response bodies and hands the current one to readers.
 * The XML is joined at construction from text each one-liner already carries; the other forms are
 * rendered on first use and then kept. WallBoard swaps walls under a mutex, and a reader's
 * shared_ptr keeps its wall alive after a newer one is published.
 */
#include "hub/edge/wall_board.h"

#include <algorithm>

#include "hub/logic/wall_atom.h"
#include "hub/logic/wall_json.h"
#include "hub/logic/wall_page.h"
#include "hub/logic/web_assets.h"

namespace {

RenderedBody Tagged(std::string body) {
  RenderedBody r{std::move(body), ""};
  // Taken from r.body, since body has been moved from by now.
  r.entityTag = WallEntityTag(r.body);
  return r;
}

}  // namespace

KeptOneliner::KeptOneliner(WallEntry e) : entry(std::move(e)) {
  AppendWallXmlEntry(xml, entry);
}

RenderedWall::RenderedWall() : RenderedWall({}, true, 0, std::make_shared<const WallLook>()) {}

RenderedWall::RenderedWall(std::vector<std::shared_ptr<const KeptOneliner>> window_,
                           bool windowComplete_, std::int64_t onWall_,
                           std::shared_ptr<const WallLook> look)
    : window(std::move(window_)),
      windowComplete(windowComplete_),
      onWall(onWall_),
      look_(std::move(look)) {
  std::string xml(kWallXmlHead);
  std::size_t most = static_cast<std::size_t>(look_->maxEntries);
  for (std::size_t i = 0; i < window.size() && i < most; ++i) xml += window[i]->xml;
  xml += kWallXmlTail;
  xml_ = Tagged(std::move(xml));
}

std::vector<WallEntry> RenderedWall::Shown(std::size_t most) const {
  // The smallest bound wins: most 50, maxEntries 20 and a window of 7 give 7 entries.
  most = std::min(most, static_cast<std::size_t>(look_->maxEntries));
  std::vector<WallEntry> shown;
  shown.reserve(std::min(most, window.size()));
  for (std::size_t i = 0; i < window.size() && i < most; ++i) shown.push_back(window[i]->entry);
  return shown;
}

const RenderedBody& RenderedWall::Page() const {
  // Concurrent first callers wait for one rendering; if it throws, the next call tries again.
  std::call_once(pageOnce_, [this] {
    page_ = Tagged(RenderWallPage(kWallPageTemplate, look_->title, Shown(kWallWindow)));
  });
  return page_;
}

const RenderedBody& RenderedWall::Json() const {
  std::call_once(jsonOnce_, [this] { json_ = Tagged(RenderWallJson(Shown(kWallWindow))); });
  return json_;
}

const RenderedBody& RenderedWall::Atom() const {
  std::call_once(atomOnce_, [this] {
    atom_ = Tagged(RenderWallAtom(look_->title, look_->hubId, Shown(kFeedEntries)));
  });
  return atom_;
}

const std::string& RenderedWall::EventData() const {
  std::call_once(eventOnce_, [this] { eventData_ = RenderPageEventData(Shown(kWallWindow)); });
  return eventData_;
}

WallBoard::WallBoard() : current_(std::make_shared<const RenderedWall>()) {}

void WallBoard::Publish(std::shared_ptr<const RenderedWall> wall) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mu_);
    current_ = std::move(wall);
    // Copied so that it runs after the lock is released: a listener calling Current() would
    // otherwise deadlock on mu_.
    listener = listener_;
  }
  // Raised after the swap, so whoever acquires the new number finds this wall or a later one.
  generation_.fetch_add(1, std::memory_order_release);
  if (listener) listener();
}

std::shared_ptr<const RenderedWall> WallBoard::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void WallBoard::SetListener(std::function<void()> listener) {
  // A Publish that has already copied the old listener may still call it after this returns.
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}
