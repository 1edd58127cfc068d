// Opening and closing the sysop's side: the terminal console when the
// process has a terminal that is not the caller's line, else headless.
#pragma once

struct LocalConsoleOptions {
  // Standard input and output are the caller's line (/S): never the keyboard.
  bool stdioIsCallerLine = false;
};

// Installs the console backend (call before DoorInitDefaults).
void OpenLocalConsole(const LocalConsoleOptions& options);
// After the caller's line is open: a console on that same device goes headless.
void ExcludeCallerDevice(int fd);
// Paints the last frame, gives the terminal back, repeats the sysop messages.
void CloseLocalConsole();
