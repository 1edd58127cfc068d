// The local time zone, through the C library, which reads it (/etc/localtime
// or $TZ) the first time a local time is worked out: every local time of the
// door goes through here, so the door knows whether that has happened yet.
#pragma once

#include <time.h>

#include <cstdint>

// The calendar time of a wall clock second in the local time zone; false
// when it cannot be worked out.
bool LocalCalendarTime(std::int64_t seconds, tm& local);
// Whether the local time zone has been read.
bool LocalZoneRead();
