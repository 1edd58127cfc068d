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
#include "pure/cp437.h"

namespace {

// How long the chat's last line stands before the caller's screen comes back.
constexpr int kFarewellMs = 1000;
// The longest a key wait sleeps with nothing due.
constexpr int kLongestSleepMs = 60 * 1000;

class KeyWait {
 public:
  std::uint8_t GetChar();
  bool KeyReady();
  bool WaitKey(int ms);
  void CheckCall();
  void ChatNow();

  bool lastKeyRemote() const { return lastKeyRemote_; }
  bool scanCodeWaiting() const { return scanCodeWaiting_; }
  bool inChat() const { return inChat_; }
  bool chatEndRequested() const { return chatEndRequested_; }
  void SetChat(HotKeyHandler chat) { chat_ = chat; }

 private:
  [[noreturn]] void CarrierLost();
  void Housekeeping(std::int64_t minute);
  bool HandleScanCode(std::uint8_t scan, std::uint8_t& key);
  bool CallerKeyReady();
  // One key byte from the caller's line, if there is one. From a UTF-8
  // caller (/U) it is a character's code page 437 byte: its bytes are read
  // as far as they have come, a character the code page lacks and every
  // ill-formed sequence are dropped, and ASCII comes as it is.
  bool Poll(std::uint8_t& ch);
  void Hold(std::uint8_t byte) {
    heldRemoteKey_ = true;
    heldRemoteByte_ = byte;
  }

  std::int16_t pollCounter_ = 0;  // passes since the last periodic housekeeping
  // The call's minute (CallSeconds / 60) of the last housekeeping (-1: none yet).
  std::int64_t lastHousekeepingMinute_ = -1;
  // A caller's byte read in a pass that also got a local key, for the next read.
  bool heldRemoteKey_ = false;
  std::uint8_t heldRemoteByte_ = 0;
  // The scan code of the local extended key whose 0 was returned last.
  bool scanCodeWaiting_ = false;
  std::uint8_t scanCode_ = 0;
  // A UTF-8 caller's character begun in one read and ended in another.
  Utf8ToCp437Stream callerUtf8_;
  bool lastKeyRemote_ = false;
  // The sysop pressed Alt-H: the carrier loss that follows is the sysop's hang-up.
  bool sysopHungUp_ = false;
  HotKeyHandler chat_ = nullptr;
  bool inChat_ = false;
  bool chatEndRequested_ = false;
};

// The kit's one key wait: a door waits for one caller's keys, and the kit's
// functions below are its interface.
KeyWait g_keyWait;

void KeyWait::CarrierLost() {
  SetDoorEnd(sysopHungUp_ ? DoorEnd::kSysopHangUp : DoorEnd::kHungUp);
  ConWriteLn("");
  ConSysopLine("User Hung up!  Returning to BBS!");
  ExitProgram(0);
}

void KeyWait::Housekeeping(std::int64_t minute) {
  DoorYield();
  lastHousekeepingMinute_ = minute;
  if (door.statusLineOn) DrawStatusLine();
}

void KeyWait::ChatNow() {
  inChat_ = true;
  CallerActivity before = TheCallerActivity();
  SetCallerActivity(CallerActivity::kChat);
  if (chat_) chat_();
  SetCallerActivity(before);
  inChat_ = false;
  chatEndRequested_ = false;
  // The chat wrote over the caller's screen: once its farewell has been
  // read, the screen is drawn again and the wait goes on on it.
  if (CallerScreenKnown()) {
    WaitMs(kFarewellMs);
    RedrawCallerScreen();
  }
}

// Acts on a local extended key; returns true when the wait delivers a key.
bool KeyWait::HandleScanCode(std::uint8_t scan, std::uint8_t& key) {
  switch (scan) {
    case ScanCode::kAltC:
      key = 0;
      if (!inChat_) {
        ChatNow();
        return false;
      }
      chatEndRequested_ = true;
      return true;
    case ScanCode::kAltH:
      sysopHungUp_ = true;
      CommLowerDtr();
      WaitMs(1000);
      return false;
    default:
      scanCode_ = scan;
      scanCodeWaiting_ = true;
      key = 0;
      return true;
  }
}

// Whether the caller's line has a key for GetChar. A UTF-8 caller's bytes
// are decoded here already, so that a character not yet whole, or one that
// is dropped, is no key; the key found waits as the held byte. A line that
// has hung up counts, so that the next GetChar finds it gone.
bool KeyWait::CallerKeyReady() {
  if (heldRemoteKey_) return true;
  if (!door.utf8Caller) return CommCharReady();
  std::uint8_t key = 0;
  if (Poll(key)) {
    Hold(key);
    return true;
  }
  return CommCharReady() && !CommCarrier();
}

bool KeyWait::Poll(std::uint8_t& ch) {
  // A caller's byte held back from a pass that also read a local key comes first.
  if (heldRemoteKey_) {
    heldRemoteKey_ = false;
    ch = heldRemoteByte_;
    return true;
  }
  // Ready can also mean hung up; the next carrier test ends the call then.
  while (CommCharReady() && CommCarrier()) {
    std::uint8_t byte = CommReadChar();
    if (!door.utf8Caller) {
      ch = byte;
      return true;
    }
    if (callerUtf8_.Take(byte, ch)) return true;
  }
  return false;
}

std::uint8_t KeyWait::GetChar() {
  if (scanCodeWaiting_) {
    scanCodeWaiting_ = false;
    return scanCode_;
  }
  std::uint8_t key = 0;
  bool got = false;
  lastKeyRemote_ = false;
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
    bool heldByte = heldRemoteKey_;
    if (!door.localMode && Poll(key)) {
      lastKeyRemote_ = true;
      got = true;
      remote = true;
    }

    if (!heldByte && ConKeyWaiting()) {
      if (remote) {
        // Keep the caller's byte for the next read instead of losing it.
        Hold(key);
        lastKeyRemote_ = false;  // the key this call returns is the sysop's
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
    if (++pollCounter_ >= kHousekeepingPasses) {
      pollCounter_ = 0;
      Housekeeping(minute);
    } else if (minute != lastHousekeepingMinute_) {
      // Whenever the call's minute turns, so the minutes shown and the time
      // limit stay current while the loop sleeps between passes.
      Housekeeping(minute);
    }

    if (!got) {
      CheckInactivity();
      // Nothing came: sleep until input, a signal, or what is due next.
      if (!heldRemoteKey_ && !actedOn) WaitForInput(DoorMsUntilDue());
    }
  }
  return key;
}

void KeyWait::CheckCall() {
  // Long work before the first screen: the signals held until then must
  // reach it (signals.h).
  ReleaseHeldSignals();
  CheckTerminate();
  // With no line open yet there is no carrier to lose.
  if (!door.localMode && TheCommLine() != nullptr && !CommCarrier()) CarrierLost();
}

bool KeyWait::KeyReady() {
  if (door.statusLineOn) DrawStatusLine();
  bool ready = false;
  if (!door.localMode) ready = CallerKeyReady();
  if (!ready) ready = ConKeyWaiting();
  if (!ready) CheckInactivity();
  return ready;
}

bool KeyWait::WaitKey(int ms) {
  Clock& clock = TheClock();
  std::int64_t end = clock.MonotonicMs() + ms;
  for (;;) {
    // Input that is no key (a telnet negotiation, half a UTF-8 character)
    // wakes the wait too: the rest of the time is then waited out.
    WaitForInput(static_cast<int>(std::max<std::int64_t>(0, end - clock.MonotonicMs())));
    if (KeyReady()) return true;
    if (clock.MonotonicMs() >= end) return false;
  }
}

}  // namespace

void SetChatHandler(HotKeyHandler chat) {
  g_keyWait.SetChat(chat);
}

void DoorChatNow() {
  g_keyWait.ChatNow();
}

bool DoorInChat() {
  return g_keyWait.inChat();
}

bool DoorChatEndRequested() {
  return g_keyWait.chatEndRequested();
}

bool DoorLastKeyRemote() {
  return g_keyWait.lastKeyRemote();
}

bool DoorScanCodeWaiting() {
  return g_keyWait.scanCodeWaiting();
}

void KeyWaitReset() {
  g_keyWait = KeyWait{};
}

std::uint8_t DoorGetChar() {
  return g_keyWait.GetChar();
}

void DoorCheckCall() {
  g_keyWait.CheckCall();
}

bool DoorKeyReady() {
  return g_keyWait.KeyReady();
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
  return g_keyWait.WaitKey(ms);
}

std::uint8_t DoorGetTextKey() {
  std::uint8_t key = DoorGetChar();
  // The sysop's DEL is a backspace already (the key decoder makes it one).
  if (g_keyWait.lastKeyRemote() && key == Key::kDelete) return Key::kBackspace;
  return key;
}
