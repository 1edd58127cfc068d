#include "doorkit/supervision/inactivity.h"

#include <algorithm>
#include <cstdint>

#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/output.h"
#include "platform/clock.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/program_end.h"
#include "pure/pipe_codes.h"

void MarkActivity() {
  door.activityMark = MarkNow();
}

// On the monotonic clock: a wait across midnight counts on, and a clock set
// back or forward meanwhile changes nothing.
std::int32_t IdleSeconds() {
  constexpr std::int64_t kMost = INT32_MAX;
  return static_cast<std::int32_t>(std::min(WholeSecondsSince(door.activityMark), kMost));
}

void CheckInactivity() {
  std::int32_t idle = IdleSeconds();
  std::int32_t limit = static_cast<std::int32_t>(door.inactivityMinutes) * 60;
  if (idle < limit) return;
  SetDoorEnd(DoorEnd::kInactivity);
  ShortStr message = ShortStr("|16|12No activity in |11") +
                     IntToStr(door.inactivityMinutes).view() + "|12 minutes - quitting!";
  DoorNewLine();
  DoorWriteLn(message);
  // The caller's message is the sysop's too: the log has it word for word.
  DoorLog(WithoutPipeCodes(message.view()));
  ExitProgram(0);
}
