#include "platform/line_restore.h"

#include <signal.h>
#include <unistd.h>

#include "platform/signals.h"

namespace {

// Fixed slots: the emergency path may neither allocate nor lock.
constexpr int kSlots = 4;

// What was found on one descriptor, to be put back.
template <typename Found>
struct Slot {
  volatile bool used = false;
  int fd = -1;
  Found found{};
};

// Globals: the fatal-signal handler puts these settings back.
Slot<termios> g_terminals[kSlots];
EmergencyRestorer g_next = nullptr;
bool g_installed = false;

// Keeps what was found on fd, unless fd is kept already: the first state
// found is the one to put back. Full slots keep nothing more.
template <typename Found>
void Remember(Slot<Found> (&slots)[kSlots], int fd, const Found& found) {
  for (Slot<Found>& s : slots)
    if (s.used && s.fd == fd) return;
  for (Slot<Found>& s : slots) {
    if (!s.used) {
      s.fd = fd;
      s.found = found;
      s.used = true;
      return;
    }
  }
}

void EmergencyRestore() {
  RestoreLineSettings();
  if (g_next) g_next();
}

}  // namespace

void RememberTerminalSettings(int fd, const termios& found) {
  Remember(g_terminals, fd, found);
}

bool SetTerminalSettings(int fd, const termios& settings) {
  JobControlHold hold;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

void RestoreLineSettings() {
  for (Slot<termios>& s : g_terminals) {
    if (!s.used) continue;
    // TCSADRAIN would wait for a caller who may be gone; the output has
    // already been flushed or purged by now.
    SetTerminalSettings(s.fd, s.found);
    s.used = false;
  }
}

void InstallLineEmergencyRestore() {
  if (g_installed) return;
  g_installed = true;
  g_next = CurrentEmergencyRestorer();
  SetEmergencyRestorer(EmergencyRestore);
}
