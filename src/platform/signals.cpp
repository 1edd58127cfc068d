#include "platform/signals.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/signal_flags.h"

SignalFlags g_signalFlags;

namespace {

// The handlers write the wake pipe and the fault handler runs the restorer.
int g_pipe[2] = {-1, -1};
EmergencyRestorer g_restorer = nullptr;
// The signal mask before HoldSignals (InstallSignalHandlers puts it back),
// and where the setting up stands: a process sets up its signals once.
sigset_t g_maskBefore;
bool g_holding = false;
bool g_installed = false;
bool g_faultsIn = false;

// The stack the fault handlers run on: a SIGSEGV from a stack overflow has
// no room left on the stack that overflowed. Mapped apart rather than kept
// among the globals, whose pages it would otherwise split (a door's
// resident memory); its own pages are touched only by a fault.
constexpr std::size_t kAltStackBytes = 64 * 1024;
void* g_altStack = nullptr;

constexpr int kFaults[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL, SIGABRT,
                           SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU};

// Signals whose default action ends the process and that ask for the
// orderly end like SIGTERM (the real-time signals are added at install).
constexpr int kEnding[] = {SIGUSR1,  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
                           SIGSTKFLT
#endif
};

// The names are held in place, not pointed to, so the table needs no
// relocation at start and stays in the program's read-only pages.
struct Named {
  int sig;
  char name[10];
};
// One home for the names the door writes (SIGPOLL and SIGIO are one signal).
constexpr Named kNames[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGPOLL, "SIGPOLL"},
    {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"},       {SIGXCPU, "SIGXCPU"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};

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
  g_signalFlags.hangup = 1;
  Wake();
}

void OnTerminate(int sig) {
  if (g_signalFlags.terminate == 0) g_signalFlags.terminate = sig;
  Wake();
}

void OnResize(int) {
  g_signalFlags.resized = 1;
  Wake();
}

void OnContinue(int) {
  g_signalFlags.continued = 1;
  Wake();
}

// The end line goes to the door log with async-signal-safe calls only (see
// DoorLogFault), after the terminals are given back.
void OnFatal(int sig) {
  if (g_restorer) g_restorer();
  DoorLogFault(FixedSignalName(sig));
  signal(sig, SIG_DFL);
  raise(sig);
}

// The ending signals: those of kEnding and the real-time ones.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void Handle(int sig, void (*fn)(int), int flags = 0) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;  // no SA_RESTART by default: a blocked call returns EINTR
  sigaction(sig, &sa, nullptr);
}

// Like Handle, unless the signal came in ignored: a host that ignores one
// for its children (one it sends its whole process group for its own ends)
// means the door to go on through it. One call each: the handler goes in
// and, where the one it replaced was SIG_IGN, that is put back. The caller
// holds these signals blocked meanwhile, and putting SIG_IGN back discards
// one that came, so an ignored signal is never handled.
void HandleUnlessIgnored(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  struct sigaction found {};
  if (sigaction(sig, &sa, &found) == 0 && found.sa_handler == SIG_IGN)
    sigaction(sig, &found, nullptr);
}

// The fault handlers and their stack, once.
void InstallFaultHandlers() {
  if (g_faultsIn) return;
  g_faultsIn = true;
  void* mapped = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped != MAP_FAILED) {
    g_altStack = mapped;
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = kAltStackBytes;
    sigaltstack(&alt, nullptr);
  }
  for (int sig : kFaults) Handle(sig, OnFatal, SA_ONSTACK);
}

}  // namespace

void HoldSignals() {
  if (g_holding || g_installed) return;
  // All but the faults, which a block would not hold off (the system ends a
  // process whose fault it cannot deliver): the handlers to come, and what
  // job control sends, which may as well wait that millisecond too.
  sigset_t all;
  sigfillset(&all);
  for (int sig : kFaults) sigdelset(&all, sig);
  sigprocmask(SIG_BLOCK, &all, &g_maskBefore);
  g_holding = true;
}

void InstallSignalHandlers() {
  if (g_installed) return;
  g_installed = true;
  if (g_pipe[0] < 0) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  }
  // The ending signals are swapped in while blocked (HandleUnlessIgnored):
  // held since the start, or blocked here for it.
  sigset_t ending = EndingSignals();
  sigset_t before;
  if (!g_holding) sigprocmask(SIG_BLOCK, &ending, &before);

  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write then fails with EFBIG, which the file
  // layer reports, instead of the process dying with a half-written file.
  signal(SIGXFSZ, SIG_IGN);
  Handle(SIGHUP, OnHangup);
  Handle(SIGTERM, OnTerminate);
  Handle(SIGINT, OnTerminate);
  for (int sig : kEnding) HandleUnlessIgnored(sig, OnTerminate);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) HandleUnlessIgnored(sig, OnTerminate);
  // Resizes come in bursts while a window is dragged: reads and writes go on.
  Handle(SIGWINCH, OnResize, SA_RESTART);
  Handle(SIGCONT, OnContinue, SA_RESTART);
  InstallFaultHandlers();

  if (g_holding) {
    // What came while held is delivered now, to the handlers; a signal the
    // door inherited blocked stays blocked.
    g_holding = false;
    sigprocmask(SIG_SETMASK, &g_maskBefore, nullptr);
  } else {
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
}

void ReleaseHeldSignals() {
  if (g_holding) InstallSignalHandlers();
}

int SignalWakeFd() {
  return g_pipe[0];
}
bool HangupSignalled() {
  return g_signalFlags.hangup != 0;
}
int TerminateSignal() {
  return g_signalFlags.terminate;
}
bool TerminateSignalled() {
  return g_signalFlags.terminate != 0;
}

bool TakeWindowResized() {
  if (!g_signalFlags.resized) return false;
  g_signalFlags.resized = 0;
  return true;
}

bool TakeContinued() {
  if (!g_signalFlags.continued) return false;
  g_signalFlags.continued = 0;
  return true;
}

void DrainSignalWake() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

bool EndsAsSignalled() {
  int sig = g_signalFlags.terminate;
  // Only when the signal ended the call: one that comes while the door is
  // already ending for another reason does not change how it ends.
  return sig != 0 && sig != SIGTERM && sig != SIGINT && TheDoorEnd() == DoorEnd::kSignal;
}

void FinishAsSignalled() {
  if (!EndsAsSignalled()) return;
  int sig = g_signalFlags.terminate;
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  // A default action that did not end the process (cannot happen for these).
  _exit(128 + sig);
}

const char* FixedSignalName(int sig) {
  for (const Named& n : kNames)
    if (n.sig == sig) return n.name;
  return nullptr;
}

std::string SignalName(int sig) {
  if (const char* name = FixedSignalName(sig)) return name;
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return "signal " + std::to_string(sig);
}

void SetEmergencyRestorer(EmergencyRestorer restorer) {
  g_restorer = restorer;
  InstallFaultHandlers();
}
EmergencyRestorer CurrentEmergencyRestorer() {
  return g_restorer;
}

JobControlHold::JobControlHold() {
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigaddset(&hold, SIGTTIN);
  sigprocmask(SIG_BLOCK, &hold, &saved_);
}

JobControlHold::~JobControlHold() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}
