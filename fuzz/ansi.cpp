// Feeds arbitrary bytes (as from a list file or a caller) to the local ANSI
// interpreter in local mode and checks what must always hold: the status row
// is never painted, the text window stays rows 1 to 24, the cursor stays in it.
#include "doorkit/terminal/ansi.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doorkit/setup/door_state.h"
#include "fuzz_support.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FreshDoor();
  door.localMode = true;
  ConSetWindow(1, 1, 80, 24);
  const std::string status(80, 'S');
  ModelPutAt(TheScreen(), 1, 25, status, 0x5E);

  // Split the input in two texts so sequences also cross a LocalPut call.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t half = size / 2;
  LocalPut(text.substr(0, half));
  LocalPut(text.substr(half));

  const ScreenModel& m = TheScreen();
  for (int c = 1; c <= ScreenModel::kCols; ++c) {
    if (m.at(c, 25).ch != 'S' || m.at(c, 25).attr != 0x5E) std::abort();
  }
  if (m.winTop != 1 || m.winBottom != 24 || m.winLeft != 1 || m.winRight != 80) std::abort();
  if (m.cursorY < 1 || m.cursorY > 24 || m.cursorX < 1 || m.cursorX > 80) std::abort();
  if (TheAnsiState().paramText.size() > ShortStr::kCapacity) std::abort();
  return 0;
}
