// Opening and closing the sysop's side: the terminal console when the
// process has a terminal that is not the caller's line, else headless. The
// terminal and standard input and error are looked at when the console is
// first used (a paint, a key test, a sysop message), so the caller's first
// screen goes out before.
//
// With a terminal (/dev/tty) the local screen is painted on its alternate
// screen in raw mode, taken at the first paint and given back at the end and
// on fatal signals, but only while the door's process group is the
// terminal's foreground group: a door started in the background (a BBS run
// with "&", or one that gives each door a process group of its own) runs
// headless, and one sent to the background stops painting and leaves the
// terminal to the job in front; in front again (SIGCONT), it takes the
// terminal back and repaints. Every terminal call holds off SIGTTOU and
// SIGTTIN, and a terminal that fails a write (EIO) is given up for good.
// The local keyboard is standard input when that is not the caller's line
// (a pipe or file scripts a run; it is never put in raw mode), else the
// terminal, read only while it is taken. Sysop messages also go to standard
// error as plain UTF-8 lines for the BBS's log: at once when it is not the
// terminal being painted, else kept and printed after the terminal is given
// back; never when standard error is the caller's line. Whether two
// descriptors are one line is decided by device identity, never by name.
#pragma once

struct LocalConsoleOptions {
  // Standard input and output are the caller's line (/S): never the keyboard.
  bool stdioIsCallerLine = false;
  // A byte from the keyboard that asks to leave (the watcher's Ctrl-]), taken
  // before the key decoder sees it; -1: none.
  int detachByte = -1;
};

// Installs the console backend (call before DoorInitDefaults).
void OpenLocalConsole(const LocalConsoleOptions& options);
// After the caller's line is open: a console on that same device goes headless.
void ExcludeCallerDevice(int fd);
// Paints the last frame, gives the terminal back, repeats the sysop messages.
void CloseLocalConsole();

// The detach byte has been typed (see LocalConsoleOptions).
bool LocalConsoleDetachRequested();
