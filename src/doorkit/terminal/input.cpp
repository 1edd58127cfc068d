#include "doorkit/terminal/input.h"

#include <algorithm>

#include "doorkit/setup/door_services.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/supervision/caller_activity.h"
#include "doorkit/supervision/inactivity.h"
#include "doorkit/supervision/status_line.h"
#include "doorkit/terminal/screen_redraw.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/console_read.h"
#include "platform/door_end.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace {

KeyWaitState g_wait;
// How long the chat's last line stands before the caller's screen comes back.
constexpr int kFarewellMs = 1000;
HotKeyHandler g_chat = nullptr;

[[noreturn]] void CarrierLost() {
  SetDoorEnd(g_wait.sysopHungUp ? DoorEnd::kSysopHangUp : DoorEnd::kHungUp);
  ConWriteLn("");
  ConSysopLine("User Hung up!  Returning to BBS!");
  ExitProgram(0);
}

// The longest a key wait sleeps with nothing due.
constexpr int kLongestSleepMs = 60 * 1000;

void Housekeeping(std::int64_t minute) {
  DoorYield();
  g_wait.lastHousekeepingMinute = minute;
  if (door.statusLineOn) DrawStatusLine();
}

// Acts on a local extended key; returns true when the wait delivers a key.
bool HandleScanCode(std::uint8_t scan, std::uint8_t& key) {
  switch (scan) {
    case ScanCode::kAltC:
      if (!door.inChat) {
        door.inChat = true;
        CallerActivity before = TheCallerActivity();
        SetCallerActivity(CallerActivity::kChat);
        if (door.chatHook) {
          door.chatHook();
        } else if (g_chat) {
          g_chat();
        }
        SetCallerActivity(before);
        door.inChat = false;
        // The chat wrote over the caller's screen: once its farewell has
        // been read, the screen is drawn again and the wait goes on on it.
        if (CallerScreenKnown()) {
          WaitMs(kFarewellMs);
          RedrawCallerScreen();
        }
        key = 0;
        return false;
      }
      door.chatEndRequested = true;
      key = 0;
      return true;
    case ScanCode::kAltH:
      g_wait.sysopHungUp = true;
      CommLowerDtr();
      WaitMs(1000);
      return false;
    default:
      door.pendingScanCode = scan;
      door.pendingKey = true;
      key = 0;
      return true;
  }
}

// Whether the caller's line has a key for DoorGetChar. A UTF-8 caller's
// bytes are decoded here already, so that a character not yet whole, or one
// that is dropped, is no key; the key found waits as the held byte. A line
// that has hung up counts, so that the next DoorGetChar finds it gone.
bool CallerKeyReady() {
  if (g_wait.heldRemoteKey) return true;
  if (!door.utf8Caller) return CommCharReady();
  std::uint8_t key = 0;
  if (CommPoll(key)) {
    g_wait.heldRemoteKey = true;
    g_wait.heldRemoteByte = key;
    return true;
  }
  return CommCharReady() && !CommCarrier();
}

}  // namespace

void SetChatHandler(HotKeyHandler chat) {
  g_chat = chat;
}

KeyWaitState& TheKeyWait() {
  return g_wait;
}

void KeyWaitReset() {
  g_wait = KeyWaitState{};
}

bool CommPoll(std::uint8_t& ch) {
  // A caller's byte held back from a pass that also read a local key comes first.
  if (g_wait.heldRemoteKey) {
    g_wait.heldRemoteKey = false;
    ch = g_wait.heldRemoteByte;
    return true;
  }
  // Ready can also mean hung up; the next carrier test ends the call then.
  while (CommCharReady() && CommCarrier()) {
    std::uint8_t byte = CommReadChar();
    if (!door.utf8Caller) {
      ch = byte;
      return true;
    }
    if (g_wait.callerUtf8.Take(byte, ch)) return true;
  }
  return false;
}

std::uint8_t DoorGetChar() {
  if (door.pendingKey) {
    door.pendingKey = false;
    return door.pendingScanCode;
  }
  std::uint8_t key = 0;
  bool got = false;
  door.remoteKeySeen = false;
  MarkActivity();

  while (!got) {
    // A hot key acted on in the pass (Alt-H lowers the line): the next pass
    // looks at once, before any sleep.
    bool actedOn = false;
    CheckTerminate();
    if (!door.localMode && !CommCarrier()) CarrierLost();

    bool remote = false;
    // A held caller's byte goes out before the keyboard is read again, so a
    // sysop who keeps typing cannot keep pushing it back.
    bool heldByte = g_wait.heldRemoteKey;
    if (!door.localMode && CommPoll(key)) {
      door.remoteKeySeen = true;
      got = true;
      remote = true;
    }

    if (!heldByte && ConKeyWaiting()) {
      if (remote) {
        // Keep the caller's byte for the next read instead of losing it.
        g_wait.heldRemoteKey = true;
        g_wait.heldRemoteByte = key;
        door.remoteKeySeen = false;  // the key this call returns is the sysop's
        got = false;
      }
      key = ConReadKey();
      if (key == 0 && ConKeyWaiting()) {
        got = HandleScanCode(ConReadKey(), key);
        actedOn = !got;
      } else {
        got = true;
      }
    }

    std::int64_t minute = CallSeconds() / 60;
    if (++g_wait.pollCounter >= kHousekeepingPasses) {
      g_wait.pollCounter = 0;
      Housekeeping(minute);
    } else if (minute != g_wait.lastHousekeepingMinute) {
      // Whenever the call's minute turns, so the minutes shown and the time
      // limit stay current while the loop sleeps between passes.
      Housekeeping(minute);
    }

    if (!got) {
      CheckInactivity();
      // Nothing came: sleep until input, a signal, or what is due next.
      if (!g_wait.heldRemoteKey && !actedOn) WaitForInput(DoorMsUntilDue());
    }
  }
  return key;
}

void DoorCheckCall() {
  // Long work before the first screen: the signals held until then must
  // reach it (signals.h).
  ReleaseHeldSignals();
  CheckTerminate();
  // With no line open yet there is no carrier to lose.
  if (!door.localMode && TheCommLine() != nullptr && !CommCarrier()) CarrierLost();
}

bool DoorKeyReady() {
  if (door.statusLineOn) DrawStatusLine();
  bool ready = false;
  if (!door.localMode) ready = CallerKeyReady();
  if (!ready) ready = ConKeyWaiting();
  if (!ready) CheckInactivity();
  return ready;
}

int DoorMsUntilDue() {
  std::int64_t limit = static_cast<std::int64_t>(door.inactivityMinutes) * 60;
  int ms = std::min(kLongestSleepMs, MsUntilWholeSeconds(door.activityMark, limit));
  // The time limit is looked at with the status line (DrawStatusLine).
  if (door.statusLineOn)
    ms = std::min(ms, MsUntilWholeSeconds(door.callStart, (CallSeconds() / 60 + 1) * 60));
  return ms;
}

bool DoorWaitKey(int ms) {
  Clock& clock = TheClock();
  std::int64_t end = clock.MonotonicMs() + ms;
  for (;;) {
    // Input that is no key (a telnet negotiation, half a UTF-8 character)
    // wakes the wait too: the rest of the time is then waited out.
    WaitForInput(static_cast<int>(std::max<std::int64_t>(0, end - clock.MonotonicMs())));
    if (DoorKeyReady()) return true;
    if (clock.MonotonicMs() >= end) return false;
  }
}

std::uint8_t DoorGetTextKey() {
  std::uint8_t key = DoorGetChar();
  // The sysop's DEL is a backspace already (the key decoder makes it one).
  if (door.remoteKeySeen && key == Key::kDelete) return Key::kBackspace;
  return key;
}
