#include "doorkit/supervision/status_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "doorkit/setup/door_services.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/program_end.h"
#include "pure/pipe_codes.h"

namespace {

constexpr std::uint8_t kStatusRow = 25;
constexpr char kDot = static_cast<char>(250);
constexpr std::uint8_t kDotColour = 3;
constexpr std::size_t kNameCells = 31;

void DrawFrame() {
  std::uint8_t fore = door.statusFore;
  std::uint8_t back = door.statusBack;
  StatusPutAt(1, kStatusRow, std::string(80, ' '), fore, back);
  StatusPutAt(1, kStatusRow,
              (ShortStr(" Node #") + IntToStr(std::uint16_t{door.nodeNumber}).view()).view(), fore,
              back);
  StatusPutAt(10, kStatusRow, std::string_view(&kDot, 1), kDotColour, back);
  // Only columns 12 to 42 are the name's: a longer one would run into the
  // minutes field, which is never drawn over again.
  StatusPutAt(12, kStatusRow, Copy(door.userName, 1, kNameCells).view(), fore, back);
  const std::string separator{' ', kDot, ' '};
  StatusPutAt(43, kStatusRow, separator, kDotColour, back);
  StatusPutAt(46, kStatusRow, "ALT-C to Chat", fore, back);
  StatusPutAt(59, kStatusRow, separator, kDotColour, back);
  StatusPutAt(62, kStatusRow, "Time Left:", fore, back);
}

void OutOfTime() {
  SetDoorEnd(DoorEnd::kOutOfTime);
  RestoreCursorShape();
  if (door.outOfTimeMessage.empty()) {
    ConSysopLine("You ran out of time!");
  } else {
    DoorWriteLn(door.outOfTimeMessage.view());
    DoorLog(WithoutPipeCodes(door.outOfTimeMessage.view()));
  }
  DoorNewLine();
  ExitProgram(0);
}

}  // namespace

void StatusPutAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t fore,
                 std::uint8_t back) {
  std::uint8_t attr = static_cast<std::uint8_t>(((back & 0x07) << 4) | (fore & 0x0F));
  ModelPutAt(TheScreen(), column, row, text, attr);
}

void MarkCallStart() {
  door.callStart = MarkNow();
}

std::int64_t CallSeconds() {
  return WholeSecondsSince(door.callStart);
}

// Counted on the monotonic clock, so a clock set back or forward during the
// call (a time server's correction, daylight saving) neither ends the call
// nor gives or takes time; for a clock that runs normally this is what the
// times of day give, midnight included.
std::int16_t MinutesUsed() {
  constexpr std::int64_t kMost = INT16_MAX;
  return static_cast<std::int16_t>(std::min(CallSeconds() / 60, kMost));
}

std::int16_t MinutesLeft() {
  return static_cast<std::int16_t>(door.timeLimitMinutes - MinutesUsed());
}

void DrawStatusLine() {
  if (door.statusNeedsFrame) {
    DrawFrame();
    door.statusNeedsFrame = false;
  }
  int left = MinutesLeft();
  if (left >= 0 && left <= 999) {
    // "7  mins", "42 mins", "999mins": made in place, as the spinner asks
    // for it every frame.
    std::array<char, 8> field{};
    std::size_t n = 0;
    if (left >= 100) field[n++] = static_cast<char>('0' + left / 100);
    if (left >= 10) field[n++] = static_cast<char>('0' + left / 10 % 10);
    field[n++] = static_cast<char>('0' + left % 10);
    for (char c : std::string_view("  mins").substr(n - 1)) field[n++] = c;
    StatusPutAt(73, kStatusRow, std::string_view(field.data(), n), door.statusFore,
                door.statusBack);
  }
  // The minutes just drawn: a second read of the clock would only find the same.
  if (left < static_cast<int>(door.lowTimeMinutes) && door.timeCheckOn) OutOfTime();
  DoorYield();
}
