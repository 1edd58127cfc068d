#include "app/spinner.h"

#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "pure/keys.h"

std::uint8_t WaitKeySpin(std::uint8_t frameDelay) {
  int frame = 0;
  std::uint8_t column = ConCursorColumn();
  std::uint8_t row = ConCursorRow();
  do {
    DoorGotoXY(column, row);
    DoorWrite(std::string_view(&SpinFrames[frame], 1));
    WaitMs(frameDelay);
    DoorGotoXY(column, row);
    frame = (frame + 1) % 4;
  } while (!DoorKeyReady());
  return DoorGetChar();
}

void PressEnter() {
  std::uint8_t column = ConCursorColumn();
  std::uint8_t row = ConCursorRow();
  std::uint8_t key;
  do {
    DoorGotoXY(column, row);
    DoorWrite(CenterText("|15Press |04<|12ENTER|04> |15To continue.").view());
    key = WaitKeySpin(40);
  } while (key != Key::kReturn);
}
