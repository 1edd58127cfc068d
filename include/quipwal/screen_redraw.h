// The caller's screen, drawn again after the sysop's chat wrote over it, so
// the caller is back where the chat found them.
//
// Code that waits for keys with a screen of its own up opens a ScreenRedraw
// for as long as that screen stands; the scopes nest. A kScreen is a whole
// screen, drawn from a clear (a menu), and hides the scopes outside it; a
// kPart (a field, a prompt, a spinner) is drawn after the scopes outside it,
// up to the innermost screen, and leaves the cursor where typing goes on.
// The kit's own widgets open theirs.
#pragma once

#include <cstdint>
#include <functional>

class ScreenRedraw {
 public:
  enum class Kind : std::uint8_t { kScreen, kPart };

  // paint draws the screen or the part again.
  ScreenRedraw(Kind kind, std::function<void()> paint);
  ~ScreenRedraw();
  ScreenRedraw(const ScreenRedraw&) = delete;
  ScreenRedraw& operator=(const ScreenRedraw&) = delete;

 private:
  friend void RedrawCallerScreen();
  friend bool CallerScreenKnown();
  // Draws this scope after what it stands on; false when no screen is under it.
  bool Paint() const;

  Kind kind_;
  std::function<void()> paint_;
  ScreenRedraw* outer_;
};
