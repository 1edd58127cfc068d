// The local console: the sysop's screen and keyboard.
//
// The Con operations act on one ScreenModel (the truth of the local screen),
// with the ANSI interpreter that carries out the door's text on it, and read
// keys from the installed ConsoleBackend. A backend is the sysop's
// terminal (painted by the renderer, keys through the decoder), a headless
// stand-in, or a fake in tests. Keys come as PC key bytes: an extended key is
// 0 and then its scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pure/ansi_interpreter.h"
#include "pure/screen_model.h"

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // A decoded key byte is waiting (reads what the device has, never blocks).
  virtual bool KeyWaiting() = 0;
  // The next key byte; only called when KeyWaiting said so.
  virtual std::uint8_t ReadKey() = 0;
  // Descriptor to wait on for keys, or -1 (no keyboard, or keyboard gone).
  virtual int KeyboardFd() const = 0;
  // When a half-read key sequence must be decided by time: ms until then, else -1.
  virtual int KeyDeadlineMs() = 0;
  // True when no key can ever come again (keyboard at end of file or absent).
  virtual bool KeyboardGone() const = 0;
  // Paints what changed in the model since the last paint (and sounds its bells).
  virtual void Present(ScreenModel& model) = 0;
  // A sysop message (fatal errors, hang-up, time-out) for the BBS's log.
  virtual void SysopMessage(std::string_view line) = 0;
  // Gives the terminal back as it was found (modes, cursor, colours, screen).
  virtual void Restore() = 0;
  // Shows the normal cursor again.
  virtual void NormalCursor() {}

  // Descriptors besides the keyboard that the waits watch for this console
  // (a watcher's connection, the socket it comes in by) in a wait of at most
  // waitMs: written to fds, at most kMaxWaitFds; returns how many. A brief
  // wait (clock.h) may be given fewer: what can wait a few of them.
  static constexpr std::size_t kMaxWaitFds = 6;
  virtual std::size_t WaitFds(std::span<int, kMaxWaitFds>, int /*waitMs*/) { return 0; }
  // After the wait: bit i set when fds[i] of the last WaitFds was found ready.
  virtual void WaitDone(std::uint32_t) {}
  // Whether a paint may show the screen anywhere (a terminal, a watcher). A
  // console that shows it nowhere lets a spinner turn without a paint for
  // every frame (SpinWhileQuiet, wait.h).
  virtual bool ShowsScreen() const { return true; }
  // Ms until the console wants a key wait to end although nothing came (a
  // terminal not held asked whether the door is in front again, a watcher's
  // connection that has to say what it wants in time), or -1 for never.
  virtual int WakeMs() { return -1; }
};

// The model the console operations work on.
ScreenModel& TheScreen();

ConsoleBackend& TheConsoleBackend();
void SetConsoleBackend(ConsoleBackend* backend);  // nullptr: a silent headless stand-in

void ConSetWindow(int left, int top, int right, int bottom);
void ConClearWindow();
void ConMoveCursor(int column, int row);
std::uint8_t ConCursorColumn();
std::uint8_t ConCursorRow();
void ConSetFore(std::uint8_t colour);
void ConSetBack(std::uint8_t colour);
std::uint8_t ConAttr();
void ConWrite(std::string_view text);
void ConWriteLn(std::string_view text);
// Carries out text, ANSI sequences and all, on the local screen
// (pure/ansi_interpreter.h); returns the interpreter's answers (a cursor
// position report), which are for the caller.
std::string ConPutAnsi(std::string_view text);
// The interpreter back to its start: nothing pending, its own colours.
void ConResetAnsi();
bool ConKeyWaiting();
// ConReadKey and ConReadLine, which wait, are in console_read.h.

// A sysop message: ConWriteLn on the local screen, a copy for the BBS's log
// (standard error) and a line in the door log, word for word; the door log's
// line may add why, in parentheses ("permission denied"), where the message
// itself must stay as it is.
void ConSysopLine(std::string_view text, std::string_view logReason = {});

// Paints the local screen now (the waits call it; so does the end).
void ConPresent();

// The speaker: the sysop's terminal bell (nothing when headless).
void ToneOn(int hertz);
void ToneOff();
