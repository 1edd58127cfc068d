#include "platform/watch_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_owner.h"
#include "pure/watch_protocol.h"

namespace {

// A few connections may wait to be accepted: the watcher, a status request
// or two.
constexpr int kBacklog = 4;

sockaddr_un SocketAddress() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  static_assert(sizeof kWatchSocketName <= sizeof addr.sun_path);
  std::memcpy(addr.sun_path, kWatchSocketName, sizeof kWatchSocketName);
  return addr;
}

// Binds a new socket with mode 0600 (a socket is made 0777 less the umask,
// so 0177 for the bind); the umask is the process's, and the door has one
// thread, so setting it around the bind is safe.
int BindSocket(int& err) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  sockaddr_un addr = SocketAddress();
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  err = errno;
  umask(old);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a door answers on the socket that has the name now. A full
// backlog (EAGAIN) is a door too busy to accept, not a dead one.
bool SomeoneAnswers() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: leave it be
  sockaddr_un addr = SocketAddress();
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  close(fd);
  return rc == 0 || err != ECONNREFUSED;
}

// Whether the socket at the name is this process's own listener: the
// kernel gives a connection the credentials its listener had at listen. The
// connection is closed at once; the door's next accept finds it closed.
bool ListensHere() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un addr = SocketAddress();
  bool here = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (here) {
    WatchPeer listener = PeerOf(fd);
    here = listener.known && listener.pid == getpid();
  }
  close(fd);
  return here;
}

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

WatchPeer PeerOf(int fd) {
  WatchPeer peer;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
    peer.known = true;
    peer.uid = cred.uid;
    peer.pid = cred.pid;
  }
  return peer;
}

bool PeerMayWatch(const WatchPeer& peer, std::optional<uid_t> directoryOwner) {
  if (!peer.known) return false;
  if (peer.uid == geteuid() || peer.uid == 0) return true;
  return geteuid() == 0 && directoryOwner && peer.uid == *directoryOwner;
}

std::optional<uid_t> DirectoryOwner(const char* dir) {
  struct stat st {};
  if (stat(dir, &st) != 0) return std::nullopt;
  return st.st_uid;
}

WatchListener ListenForWatchers() {
  WatchListener l;
  int fd = BindSocket(l.err);
  if (fd < 0 && l.err == EADDRINUSE) {
    struct stat st {};
    if (lstat(kWatchSocketName, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      l.outcome = ListenOutcome::kNotSocket;
      return l;
    }
    if (SomeoneAnswers()) {
      l.outcome = ListenOutcome::kLive;
      return l;
    }
    // Left by a door that was killed: nobody listens on it any more.
    unlink(kWatchSocketName);
    fd = BindSocket(l.err);
  }
  if (fd < 0) return l;
  struct stat st {};
  if (listen(fd, kBacklog) != 0 || lstat(kWatchSocketName, &st) != 0) {
    l.err = errno;
    close(fd);
    return l;
  }
  // Between the bind and the listen the socket answered nobody, so a second
  // door starting in the same directory may have taken it for a stale one and
  // put its own at the name. Whether the name (as looked at just now) leads
  // here is asked of the kernel: a connection tells which process listens.
  // Once this one listens, a door starting beside it finds it live.
  if (!ListensHere()) {
    l.outcome = ListenOutcome::kTakenOver;
    close(fd);
    return l;
  }
  l.owner = OwnerToGiveTo(".");
  GiveSocketToDirectoryOwner(kWatchSocketName, st.st_dev, st.st_ino, l.owner);
  l.outcome = ListenOutcome::kListening;
  l.fd = fd;
  l.err = 0;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  return l;
}

void RemoveWatchSocket(dev_t dev, ino_t ino) {
  struct stat st {};
  // fstatat and unlink are async-signal-safe; another door's socket put in
  // its place meanwhile is left alone.
  if (fstatat(AT_FDCWD, kWatchSocketName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev != dev || st.st_ino != ino) return;
  unlink(kWatchSocketName);
}

int AcceptWatcher(int listenFd) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int ConnectToDoor(int& fd) {
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  sockaddr_un addr = SocketAddress();
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    fd = -1;
    return err;
  }
  return 0;
}

void WaitForAnswers(std::span<const int> fds, int maxMs) {
  std::vector<pollfd> set;
  set.reserve(fds.size());
  for (int fd : fds) set.push_back(pollfd{fd, POLLIN, 0});
  poll(set.data(), set.size(), maxMs < 0 ? 0 : maxMs);
}

bool SendSome(int fd, std::string& out) {
  std::size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    out.erase(0, sent);
    return false;
  }
  out.erase(0, sent);
  return true;
}

bool SendAllWithin(int fd, std::string& out, int ms) {
  std::int64_t end = NowMs() + ms;
  for (;;) {
    if (!SendSome(fd, out)) return false;
    if (out.empty()) return true;
    std::int64_t left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

bool PeerHasClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

ReadOutcome ReadSome(int fd, std::uint8_t* buf, std::size_t room, std::size_t& got) {
  got = 0;
  for (;;) {
    ssize_t n = recv(fd, buf, room, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadOutcome::kData;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::kNothing;
    return ReadOutcome::kClosed;
  }
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

std::string PeerText(const WatchPeer& peer) {
  if (!peer.known) return "an unknown user";
  return "user id " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
}
