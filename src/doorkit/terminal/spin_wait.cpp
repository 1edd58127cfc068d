#include "doorkit/terminal/spin_wait.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "platform/wait.h"

namespace {

constexpr std::size_t kMostFrames = 8;

// The frames as the platform sends them, as the caller receives them: the
// move onto the cell and the frame's character.
struct QuietFrames {
  std::array<std::string, kMostFrames> bytes;
  std::size_t count = 0;
  std::string stepBack;

  QuietFrames(std::uint8_t column, std::uint8_t row, std::span<const char> frames)
      : count(std::min(frames.size(), kMostFrames)), stepBack(DoorGotoBytes(column, row)) {
    for (std::size_t i = 0; i < count; ++i)
      bytes[i] = stepBack + DoorCallerBytes(std::string_view(&frames[i], 1));
  }
};

std::string_view FrameText(std::span<const char> frames, int frame) {
  return {&frames[static_cast<std::size_t>(frame)], 1};
}

}  // namespace

void DoorPause(int ms) {
  WaitMs(ms);
}

void DoorSpinUntilKey(std::uint8_t column, std::uint8_t row, std::span<const char> frames,
                      int frameMs, int& frame) {
  const int count = static_cast<int>(std::min(frames.size(), kMostFrames));
  if (count == 0) {
    while (!DoorWaitKey(frameMs)) {
    }
    return;
  }
  frame %= count;
  std::unique_ptr<QuietFrames> quiet;
  bool draw = true;
  int waitMs = frameMs;
  for (;;) {
    if (draw) {
      DoorGotoXY(column, row);
      DoorPut(FrameText(frames, frame));
    }
    bool key = DoorWaitKey(waitMs);
    // Asked before this frame's step back onto its cell, which is still to
    // be sent and belongs to this frame, not to what the line holds; not
    // asked at all when a key ends the spinner.
    bool lineFree = key || !DoorOutputWaiting();
    if (draw) {
      DoorGotoXY(column, row);
      frame = (frame + 1) % count;
    }
    if (key) return;
    draw = lineFree;
    waitMs = frameMs;
    // Only a move puts a frame back on its cell: without one (no ANSI)
    // every frame goes the usual way.
    if (!draw || DoorGotoBytes(column, row).empty()) continue;
    if (!quiet) quiet = std::make_unique<QuietFrames>(column, row, frames);
    QuietSpin spin = SpinWhileQuiet(std::span(quiet->bytes).first(quiet->count), quiet->stepBack,
                                    static_cast<std::size_t>(frame), frameMs, DoorMsUntilDue());
    if (spin.drawn == 0) continue;
    // The last frame sent, on the local screen as the loop above leaves one,
    // its step back gathered; the rest of its time is waited out next.
    frame = static_cast<int>((static_cast<std::size_t>(frame) + spin.drawn - 1) %
                             static_cast<std::size_t>(count));
    ConMoveCursor(column, row);
    DoorPutLocal(FrameText(frames, frame));
    DoorGotoXY(column, row);
    frame = (frame + 1) % count;
    draw = false;
    waitMs = spin.leftMs;
  }
}
