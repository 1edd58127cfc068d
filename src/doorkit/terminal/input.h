// Key input with the call's supervision.
//
// DoorGetChar waits for one key from the caller or the local keyboard and,
// while it waits, watches the carrier, acts on the sysop's hot keys (Alt-C
// chat, Alt-H hang up), refreshes the status line, yields, and applies the
// inactivity limit. A local extended key comes as 0 and then its scan code
// (pure/keys.h names them). A pass that finds no key blocks until input, a
// signal, or what is due unasked: the status line's next minute (the time
// limit with it), the inactivity limit, or at most a minute; the waits
// (platform/wait.h) end sooner for what the console or the line asks.
//
// Alt-C runs door.chatHook when the application set one, else the chat
// registered with SetChatHandler (the kit's start registers DoorChat), so
// the key wait needs no knowledge of the chat itself. After it the caller's
// screen is drawn again (screen_redraw.h) and the wait goes on.
#pragma once

#include <cstdint>

#include "pure/cp437.h"
#include "pure/keys.h"
#include "quipwal/chat.h"
#include "quipwal/keys.h"

// Ms until the key wait has something to do unasked: the status line's next
// minute (the time limit is looked at with it) and the inactivity limit; at
// most a minute. A pass that found nothing sleeps that long at most.
int DoorMsUntilDue();
// One key byte from the caller's line, if there is one. From a UTF-8 caller
// (/U) it is a character's code page 437 byte: its bytes are read as far as
// they have come, a character the code page lacks and every ill-formed
// sequence are dropped, and ASCII comes as it is.
bool CommPoll(std::uint8_t& ch);

// What the key wait keeps between calls.
struct KeyWaitState {
  std::int16_t pollCounter = 0;  // passes since the last periodic housekeeping
  // A caller's byte read in a pass that also got a local key, for the next read.
  bool heldRemoteKey = false;
  std::uint8_t heldRemoteByte = 0;
  // The call's minute (CallSeconds / 60) of the last housekeeping (-1: none yet).
  std::int64_t lastHousekeepingMinute = -1;
  // The sysop pressed Alt-H: the carrier loss that follows is the sysop's hang-up.
  bool sysopHungUp = false;
  // A UTF-8 caller's character begun in one read and ended in another.
  Utf8ToCp437Stream callerUtf8;
};

KeyWaitState& TheKeyWait();
// Back to the start values (part of DoorInitDefaults).
void KeyWaitReset();

// Passes of the key-wait loop before the periodic housekeeping runs.
inline constexpr std::int16_t kHousekeepingPasses = 1000;
