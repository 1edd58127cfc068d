#include "app/spinner.h"

#include "pure/keys.h"
#include "pure/pipe_codes.h"
#include "quipwal/keys.h"
#include "quipwal/output.h"
#include "quipwal/screen_redraw.h"

// The kit turns it (spin_wait.h): each frame only once the line has sent
// what went before, a key answered as soon as it comes.
std::uint8_t WaitKeySpin(std::uint8_t frameDelay) {
  int frame = 0;
  std::uint8_t column = DoorCursorColumn();
  std::uint8_t row = DoorCursorRow();
  // After a chat, over the screen drawn again: the frame last drawn, the
  // cursor on its cell.
  const ScreenRedraw spinner(ScreenRedraw::Kind::kPart, [column, row, &frame] {
    DoorGotoXY(column, row);
    DoorPut(std::string_view(&SpinFrames[(frame + 3) % 4], 1));
    DoorGotoXY(column, row);
  });
  DoorSpinUntilKey(column, row, SpinFrames, frameDelay, frame);
  return DoorGetChar();
}

std::uint8_t WaitKeySpinFor(std::uint8_t frameDelay, bool (*wanted)(std::uint8_t key)) {
  for (;;) {
    std::uint8_t key = WaitKeySpin(frameDelay);
    while (!wanted(key) && DoorKeyReady()) key = DoorGetChar();
    if (wanted(key)) return key;
  }
}

void PressEnter() {
  std::uint8_t column = DoorCursorColumn();
  std::uint8_t row = DoorCursorRow();
  auto prompt = [column, row] {
    DoorGotoXY(column, row);
    DoorWrite(CenterText("|15Press |04<|12ENTER|04> |15To continue.").view());
  };
  const ScreenRedraw again(ScreenRedraw::Kind::kPart, prompt);
  std::uint8_t key;
  do {
    prompt();
    key = WaitKeySpin(40);
    // The keys waiting behind this one are looked at before a redraw.
    while (key != Key::kReturn && DoorKeyReady()) key = DoorGetChar();
  } while (key != Key::kReturn);
}
