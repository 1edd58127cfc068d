#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_resized = 0;
int g_pipe[2] = {-1, -1};
EmergencyRestorer g_restorer = nullptr;

void Wake() {
  if (g_pipe[1] >= 0) {
    int saved = errno;
    char b = 1;
    ssize_t n = write(g_pipe[1], &b, 1);
    (void)n;
    errno = saved;
  }
}

void OnHangup(int) {
  g_hangup = 1;
  Wake();
}

void OnTerminate(int) {
  g_terminate = 1;
  Wake();
}

void OnResize(int) {
  g_resized = 1;
  Wake();
}

void OnFatal(int sig) {
  if (g_restorer) g_restorer();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*fn)(int), int flags = 0) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;  // no SA_RESTART by default: a blocked call returns EINTR
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  if (g_pipe[0] < 0) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  }
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write then fails with EFBIG, which the file
  // layer reports, instead of the process dying with a half-written file.
  signal(SIGXFSZ, SIG_IGN);
  Handle(SIGHUP, OnHangup);
  Handle(SIGTERM, OnTerminate);
  Handle(SIGINT, OnTerminate);
  // Resizes come in bursts while a window is dragged: reads and writes go on.
  Handle(SIGWINCH, OnResize, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU})
    Handle(sig, OnFatal);
}

int SignalWakeFd() {
  return g_pipe[0];
}
bool HangupSignalled() {
  return g_hangup != 0;
}
bool TerminateSignalled() {
  return g_terminate != 0;
}

bool TakeWindowResized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void DrainSignalWake() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

void SetEmergencyRestorer(EmergencyRestorer restorer) {
  g_restorer = restorer;
}
EmergencyRestorer CurrentEmergencyRestorer() {
  return g_restorer;
}

void SimulateSignalsForTest(bool hangup, bool terminate) {
  g_hangup = hangup ? 1 : 0;
  g_terminate = terminate ? 1 : 0;
}
