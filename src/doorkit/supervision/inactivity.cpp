#include "doorkit/supervision/inactivity.h"

#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/output.h"
#include "platform/clock.h"
#include "platform/program_end.h"

namespace {
constexpr std::int32_t kDay = 24 * 3600;
}

void MarkActivity() {
  door.lastActivitySeconds = SecondsOfDay(ClockNow());
}

std::int32_t IdleSeconds() {
  std::int32_t idle = SecondsOfDay(ClockNow()) - door.lastActivitySeconds;
  // Far below zero: the wait passed midnight.
  if (idle < -kDay / 2) idle += kDay;
  return idle;
}

void CheckInactivity() {
  std::int32_t idle = IdleSeconds();
  if (idle < 0) {
    // The clock was set back (daylight saving, a correction): count from now.
    MarkActivity();
    return;
  }
  std::int32_t limit = static_cast<std::int32_t>(door.inactivityMinutes) * 60;
  if (idle < limit) return;
  DoorNewLine();
  DoorWriteLn(ShortStr("|16|12No activity in |11") + IntToStr(door.inactivityMinutes).view() +
              "|12 minutes - quitting!");
  ExitProgram(0);
}
