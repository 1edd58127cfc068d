#include "doorkit/terminal/screen_redraw.h"

#include <utility>

namespace {

// The one chain of open scopes (the key wait's chat draws the screen the
// caller was on); the innermost, the others hang from it through outer_.
ScreenRedraw* g_innermost = nullptr;
// A paint that waits for a key (a list gone missing asks for Enter) may see
// another chat; it does not draw the screen again from inside the drawing.
bool g_painting = false;

}  // namespace

ScreenRedraw::ScreenRedraw(Kind kind, std::function<void()> paint)
    : kind_(kind), paint_(std::move(paint)), outer_(g_innermost) {
  g_innermost = this;
}

ScreenRedraw::~ScreenRedraw() {
  // Scopes end in the order they were opened, also when an end of the
  // program unwinds them.
  g_innermost = outer_;
}

bool ScreenRedraw::Paint() const {
  if (kind_ == Kind::kPart && (outer_ == nullptr || !outer_->Paint())) return false;
  paint_();
  return true;
}

void RedrawCallerScreen() {
  if (g_innermost == nullptr || g_painting) return;
  g_painting = true;
  struct Done {
    ~Done() { g_painting = false; }
  } done;
  g_innermost->Paint();
}

bool CallerScreenKnown() {
  for (const ScreenRedraw* s = g_innermost; s != nullptr; s = s->outer_)
    if (s->kind_ == ScreenRedraw::Kind::kScreen) return true;
  return false;
}
