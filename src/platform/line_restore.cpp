#include "platform/line_restore.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/signals.h"

namespace {

// Fixed slots: the emergency path may neither allocate nor lock.
constexpr int kSlots = 4;

struct TerminalSlot {
  volatile bool used = false;
  int fd = -1;
  termios settings{};
};

struct FlagsSlot {
  volatile bool used = false;
  int fd = -1;
  int flags = 0;
};

TerminalSlot g_terminals[kSlots];
FlagsSlot g_flags[kSlots];
EmergencyRestorer g_next = nullptr;
bool g_installed = false;

void EmergencyRestore() {
  RestoreLineSettings();
  if (g_next) g_next();
}

}  // namespace

void RememberTerminalSettings(int fd, const termios& found) {
  for (TerminalSlot& s : g_terminals) {
    if (s.used && s.fd == fd) return;  // the first settings found are the ones to put back
  }
  for (TerminalSlot& s : g_terminals) {
    if (!s.used) {
      s.fd = fd;
      s.settings = found;
      s.used = true;
      return;
    }
  }
}

void RememberDescriptorFlags(int fd, int found) {
  for (FlagsSlot& s : g_flags) {
    if (s.used && s.fd == fd) return;
  }
  for (FlagsSlot& s : g_flags) {
    if (!s.used) {
      s.fd = fd;
      s.flags = found;
      s.used = true;
      return;
    }
  }
}

bool SetTerminalSettings(int fd, const termios& settings) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  bool ok = tcsetattr(fd, TCSANOW, &settings) == 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void RestoreLineSettings() {
  for (TerminalSlot& s : g_terminals) {
    if (!s.used) continue;
    // TCSADRAIN would wait for a caller who may be gone; the output has
    // already been flushed or purged by now.
    SetTerminalSettings(s.fd, s.settings);
    s.used = false;
  }
  for (FlagsSlot& s : g_flags) {
    if (!s.used) continue;
    fcntl(s.fd, F_SETFL, s.flags);
    s.used = false;
  }
}

void InstallLineEmergencyRestore() {
  if (g_installed) return;
  g_installed = true;
  g_next = CurrentEmergencyRestorer();
  SetEmergencyRestorer(EmergencyRestore);
}
