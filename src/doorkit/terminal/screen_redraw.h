// The caller's screen, drawn again after something wrote over it: the key
// wait calls RedrawCallerScreen when the sysop's chat has ended, so the
// caller is back where the chat found them.
//
// Code that waits for keys with a screen of its own up opens a ScreenRedraw
// for as long as that screen stands; the scopes nest. A kScreen is a whole
// screen, drawn from a clear (the menu, the compose screen), and hides the
// scopes outside it; a kPart (the line editor's field, the yes/no selector,
// the spinner) is drawn after the scopes outside it, up to the innermost
// screen, and leaves the cursor where typing goes on. With no screen open
// nothing is drawn.
#pragma once

#include <cstdint>
#include <functional>

class ScreenRedraw {
 public:
  enum class Kind : std::uint8_t { kScreen, kPart };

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

void RedrawCallerScreen();
// Whether a screen is open that RedrawCallerScreen would draw.
bool CallerScreenKnown();
