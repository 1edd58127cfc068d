// What the caller's line changed on descriptors it did not create: terminal
// settings (a terminal's, shared by every descriptor of it), put back when the
// line is released and, for a fatal signal, from the emergency path
// (async-signal-safe calls only). Descriptor flags are never changed.
#pragma once

#include <termios.h>

// Remembers fd's settings as found (call before changing them). At most a few.
void RememberTerminalSettings(int fd, const termios& found);

// tcsetattr (at once) that also works from a background process group: the
// job-control stop it would get there is held off for the call
// (JobControlHold). Async-signal-safe.
bool SetTerminalSettings(int fd, const termios& settings);

// Puts back everything remembered and forgets it. Async-signal-safe.
void RestoreLineSettings();

// Chains RestoreLineSettings in front of the emergency restorer installed now.
void InstallLineEmergencyRestore();
