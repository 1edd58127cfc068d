// Key input with the call's supervision: the key wait.
//
// DoorGetChar waits for one key from the caller or the local keyboard and,
// while it waits, watches the carrier, acts on the sysop's hot keys (Alt-C
// chat, Alt-H hang up), refreshes the status line, yields, and applies the
// inactivity limit. A local extended key comes as 0 and then its scan code
// (pure/keys.h names them). A pass that finds no key blocks until input, a
// signal, or what is due unasked: the status line's next minute (the time
// limit with it), the inactivity limit, or at most a minute; the waits
// (platform/wait.h) end sooner for what the console or the line asks.
// What a door calls of it is public (quipwal/keys.h, quipwal/chat.h); here
// the kit's own.
//
// Alt-C runs the chat registered with SetChatHandler (the kit's start
// registers DoorChat), so the key wait needs no knowledge of the chat
// itself. After it the caller's screen is drawn again (screen_redraw.h) and
// the wait goes on.
//
// The key wait is one object, the kit's (input.cpp): the pass count, the
// caller's byte held behind a local key, a scan code still to deliver, a
// UTF-8 caller's character not yet whole, where the key last came from, the
// chat and whether it runs. DoorInitDefaults puts it back to its start.
#pragma once

#include <cstdint>

#include "pure/keys.h"
#include "quipwal/chat.h"
#include "quipwal/keys.h"

// Ms until the key wait has something to do unasked: the status line's next
// minute (the time limit is looked at with it) and the inactivity limit; at
// most a minute. A pass that found nothing sleeps that long at most.
int DoorMsUntilDue();
// Whether the key DoorGetChar returned last came from the caller's line (and
// not from the sysop's keyboard).
bool DoorLastKeyRemote();
// Whether DoorGetChar returned the 0 of a local extended key and its scan
// code comes next.
bool DoorScanCodeWaiting();

// Runs the registered chat now, as Alt-C does: the caller's activity is
// "chat" meanwhile, and afterwards the caller's screen is drawn again.
void DoorChatNow();
// Whether the chat runs now.
bool DoorInChat();
// Whether Alt-C was pressed again during the chat, which asks it to end (its
// key wait then returns a 0); cleared once the chat has returned.
bool DoorChatEndRequested();

// The key wait back to its start (part of DoorInitDefaults).
void KeyWaitReset();

// Passes of the key-wait loop before the periodic housekeeping runs.
inline constexpr std::int16_t kHousekeepingPasses = 1000;
