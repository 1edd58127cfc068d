#include "platform/detach.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Past this many listed, the rest are closed by number.
constexpr std::size_t kMostListed = 1024;

// Closes every descriptor from 3 on: close_range where the kernel has it,
// else each one /proc lists, else all up to the limit.
void CloseAbove2() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    // Listed first, closed after: closing while reading would change the
    // directory under the reader.
    std::vector<int> found;
    bool all = true;
    while (dirent* e = ::readdir(dir)) {
      int fd = std::atoi(e->d_name);
      if (fd <= 2 || fd == own) continue;
      if (found.size() == kMostListed) {
        all = false;
        break;
      }
      found.push_back(fd);
    }
    ::closedir(dir);
    for (int fd : found) ::close(fd);
    if (all) return;
  }
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) ::close(fd);
}

}  // namespace

int ExecDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    static constexpr char kUsage[] = "quipwal --detach: no program given\n";
    ssize_t n = ::write(STDERR_FILENO, kUsage, sizeof kUsage - 1);
    (void)n;
    return EINVAL;
  }
  (void)::setsid();  // fails only for a group leader, which cannot have been started by `&`
  CloseAbove2();
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  int err = errno;
  std::string line = "quipwal --detach: cannot run " + argv[0] + ": " + std::strerror(err) + "\n";
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
  return err;
}
