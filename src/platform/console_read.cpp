/*
 * Reads keys and lines by alternating the backend's key check with waits of bounded length, and
 * ends early once the keyboard is gone.
 */
#include "platform/console_read.h"

#include "platform/console.h"
#include "platform/wait.h"
#include "pure/keys.h"

namespace {
constexpr std::size_t kLongestLine = 126;
}  // namespace

std::uint8_t ConReadKey() {
  ConsoleBackend& keys = TheConsoleBackend();
  while (!keys.KeyWaiting()) {
    if (keys.KeyboardGone()) return 0;
    WaitForInput(1000);
  }
  return keys.ReadKey();
}

std::string ConReadLine() {
  ConsoleBackend& keys = TheConsoleBackend();
  std::string line;
  for (;;) {
    // Needed before ConReadKey: its 0 for a lost keyboard would pass for an extended key, and the
    // loop would never end.
    if (!keys.KeyWaiting() && keys.KeyboardGone()) break;
    std::uint8_t key = ConReadKey();
    if (key == Key::kReturn) break;
    if (key == 0) {
      // An extended key: its scan code follows and is not part of the line.
      if (keys.KeyWaiting()) keys.ReadKey();
      continue;
    }
    if (key == Key::kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        ConWrite("\b \b");
      }
      continue;
    }
    if (key < Key::kSpace) continue;
    // At the limit a key is dropped without echo; Backspace and Enter still work.
    if (line.size() < kLongestLine) {
      line.push_back(static_cast<char>(key));
      ConWrite(std::string_view(reinterpret_cast<const char*>(&key), 1));
    }
  }
  ConWriteLn("");
  return line;
}
