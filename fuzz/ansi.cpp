// Feeds arbitrary bytes (as from a list file or a caller) to the local ANSI
// interpreter and checks what must always hold: the status row is never
// painted, the text window stays rows 1 to 24, the cursor stays in it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pure/ansi_interpreter.h"
#include "pure/screen_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScreenModel m;
  ModelReset(m);
  ModelSetWindow(m, 1, 1, 80, 24);
  const std::string status(80, 'S');
  ModelPutAt(m, 1, 25, status, 0x5E);
  AnsiInterpreter ansi(m);

  // Split the input in two texts so sequences also cross a Put call.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t half = size / 2;
  ansi.Put(text.substr(0, half));
  ansi.Put(text.substr(half));

  for (int c = 1; c <= ScreenModel::kCols; ++c) {
    if (m.at(c, 25).ch != 'S' || m.at(c, 25).attr != 0x5E) std::abort();
  }
  if (m.winTop != 1 || m.winBottom != 24 || m.winLeft != 1 || m.winRight != 80) std::abort();
  if (m.cursorY < 1 || m.cursorY > 24 || m.cursorX < 1 || m.cursorX > 80) std::abort();
  // Its answers are cursor reports, each whole.
  std::string replies = ansi.TakeReplies();
  if (!replies.empty() && (replies.front() != '\x1b' || replies.back() != 'R')) std::abort();
  return 0;
}
