// The sysop chat: one shared stream of text between sysop and caller, run
// inside the key wait in which Alt-C was pressed (DoorChatNow, input.h: that
// wait knows it runs and simply goes on afterwards).
//
// Every key is echoed raw to both screens, light blue for the sysop's keys
// and light red for the caller's (all light blue in local mode), with a word
// wrap near the right margin. Escape from either side or a second Alt-C ends
// it. Keys come through DoorGetChar, so carrier loss, inactivity and the time
// limit still end the call from inside the chat.
#pragma once

#include "quipwal/chat.h"
