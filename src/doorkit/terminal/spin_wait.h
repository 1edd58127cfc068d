// A turning cursor while the door waits for a key (the one-liner door's menu
// and its Enter prompt): frames drawn in turn on one cell, one every frameMs,
// each only once the line has sent what went before, so a slow line sees a
// slower spinner instead of a growing backlog. A key (or a hang-up) ends it
// as soon as it comes; the key wait's supervision goes on (DoorWaitKey).
//
// While nothing else needs the door and the screen shows nowhere but on the
// caller's terminal (no sysop's terminal, no watcher), the frames go out by
// the platform's quiet spin (SpinWhileQuiet, wait.h): a frame then costs its
// write, its wait and a look at the send queue, and the local screen is
// brought to the last of them when the spin stops.
#pragma once

// DoorSpinUntilKey (declared with the keys, quipwal/keys.h): the cursor is
// back on the spinner's cell when it returns, and frames[frame - 1] (around
// the count) stands on the screen.
#include "quipwal/keys.h"
