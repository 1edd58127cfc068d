// Feeds arbitrary texts with pipe codes to DoorWrite for a remote caller
// (first byte: bit 0 ANSI on or off) and checks what must always hold: the
// local cursor stays in the text window, the colours stay in range, the
// status row is never written, and a caller without ANSI gets no escape the
// text did not hold itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "doorkit/terminal/output.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::FreshDoor();
  bool ansi = (data[0] & 1) != 0;
  FakeLine& line = fuzz::AttachRecordingLine(ansi);
  ConSetWindow(1, 1, 80, 24);
  ModelPutAt(TheScreen(), 1, 25, std::string(80, 'S'), 0x5E);

  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Two calls, so a code split between texts is exercised too.
  std::size_t half = text.size() / 2;
  int code = RunGuarded([&] {
    DoorWrite(text.substr(0, half));
    DoorWriteLn(text.substr(half));
  });
  if (code != -1) std::abort();  // writing never ends the program with a caller online

  const ScreenModel& m = TheScreen();
  for (int c = 1; c <= ScreenModel::kCols; ++c)
    if (m.at(c, 25).ch != 'S' || m.at(c, 25).attr != 0x5E) std::abort();
  if (m.cursorY < 1 || m.cursorY > 24 || m.cursorX < 1 || m.cursorX > 80) std::abort();
  if (door.curFore > 31 || door.curBack > 15) std::abort();
  if (!ansi && text.find('\x1b') == std::string_view::npos &&
      line.sent.find('\x1b') != std::string::npos)
    std::abort();
  return 0;
}
