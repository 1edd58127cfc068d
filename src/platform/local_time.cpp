/*
 * Converts a wall clock second with localtime_r and records that this has been done.
 */
#include "platform/local_time.h"

namespace {
bool g_zoneRead = false;
}  // namespace

bool LocalCalendarTime(std::int64_t seconds, tm& local) {
  time_t t = static_cast<time_t>(seconds);
  bool ok = localtime_r(&t, &local) != nullptr;
  g_zoneRead = true;
  return ok;
}

bool LocalZoneRead() {
  return g_zoneRead;
}
