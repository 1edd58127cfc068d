/*
 * Converts a wall reading to local time at once if the zone is known; otherwise parks it in one
 * slot per kind and queues a shared fill for after the next flush.
 */
#include "doorkit/supervision/times_of_day.h"

#include <cstdint>
#include <optional>

#include "doorkit/setup/door_state.h"
#include "platform/wait.h"

namespace {

// Readings still waiting for the time zone.
std::optional<WallReading> g_start;
std::optional<WallReading> g_activity;

void FillStart(const WallReading& at) {
  TimeOfDay t = TheClock().LocalTimeOf(at);
  door.startHour = static_cast<std::uint16_t>(t.hour);
  door.startMinute = static_cast<std::uint16_t>(t.minute);
  door.startSecond = static_cast<std::uint16_t>(t.second);
}

void FillActivity(const WallReading& at) {
  door.lastActivitySeconds = SecondsOfDay(TheClock().LocalTimeOf(at));
}

// Either setter may have queued this, so each slot is tested; emptying both makes a repeated run
// do nothing.
void FillWaiting() {
  if (g_start) FillStart(*g_start);
  if (g_activity) FillActivity(*g_activity);
  g_start.reset();
  g_activity.reset();
}

}  // namespace

void SetStartTimeOfDay(const WallReading& at) {
  g_start.reset();
  if (TheClock().LocalTimeKnown()) {
    FillStart(at);
    return;
  }
  g_start = at;
  AfterNextFlush(FillWaiting);
}

void SetActivityTimeOfDay(const WallReading& at) {
  // Drops an older parked mark, which a later fill would otherwise write over the newer time.
  g_activity.reset();
  if (TheClock().LocalTimeKnown()) {
    FillActivity(at);
    return;
  }
  g_activity = at;
  AfterNextFlush(FillWaiting);
}
