// What the caller is doing, for the sysop's node list: the application says
// when the menu or the one-liner editor has the caller, the key wait when a
// chat runs. DoorWatchStatus gives it with the rest of the call's status,
// as a status request on the door's watch socket is answered.
#pragma once

#include "pure/watch_protocol.h"

void SetCallerActivity(CallerActivity activity);
CallerActivity TheCallerActivity();

// The node, the caller's name, minutes left, the activity and the seconds
// since the last key.
WatchStatus DoorWatchStatus();
