#include "hub/edge/wall_board.h"

WallBoard::WallBoard() : current_(std::make_shared<const RenderedWall>()) {}

void WallBoard::Publish(std::shared_ptr<const RenderedWall> wall) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mu_);
    current_ = std::move(wall);
    listener = listener_;
  }
  generation_.fetch_add(1, std::memory_order_release);
  if (listener) listener();
}

std::shared_ptr<const RenderedWall> WallBoard::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void WallBoard::SetListener(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}
