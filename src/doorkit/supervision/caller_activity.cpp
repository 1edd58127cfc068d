/*
 * Keeps the caller's current activity in one variable and, when asked, joins it with the door's
 * state and clocks into a fresh status snapshot.
 */
#include "doorkit/supervision/caller_activity.h"

#include "doorkit/setup/door_state.h"
#include "doorkit/supervision/inactivity.h"
#include "doorkit/supervision/status_line.h"

namespace {
// One caller per door; caller_activity.h is the interface.
CallerActivity g_activity = CallerActivity::kStarting;
}  // namespace

void SetCallerActivity(CallerActivity activity) {
  g_activity = activity;
}

CallerActivity TheCallerActivity() {
  return g_activity;
}

WatchStatus DoorWatchStatus() {
  WatchStatus s;
  s.node = door.nodeNumber;
  s.name = door.userName.str();
  s.minutesLeft = MinutesLeft();
  s.activity = g_activity;
  // Never negative and capped at INT32_MAX, so the unsigned cast keeps the value.
  s.idleSeconds = static_cast<std::uint32_t>(IdleSeconds());
  return s;
}
