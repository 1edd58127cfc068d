#include "platform/watch_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_console.h"
#include "platform/signals.h"
#include "platform/watch_socket.h"
#include "platform/write_all.h"
#include "pure/watch_protocol.h"

namespace {

// How long a door may take to answer a new connection.
constexpr int kAnswerMs = 5000;
// How often a door whose waiting connections are all untaken is tried again.
constexpr int kConnectRetryMs = 20;
// The watcher sleeps until the door or the sysop has something; this bounds
// the sleep only so that a very long one never overflows.
constexpr int kLongestSleepMs = 3600 * 1000;

void Say(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(fd, line, 1000);
}

void Complain(std::string_view text) {
  Say(2, std::string("quipwal: ") + std::string(text));
}

std::int64_t NowMs() {
  return SystemClock().MonotonicMs();
}

// The door's side of the connection: frames as they come, never blocking.
class DoorLink {
 public:
  // kNothing is no failure: the frame is not whole yet, and the bytes so far stay in the reader
  // for the next call.
  enum class Got { kFrame, kNothing, kClosed, kBad };

  explicit DoorLink(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // The next whole frame of what has come so far.
  Got Next() {
    for (;;) {
      // One read may bring several frames. A return leaves pos_ just past the finished frame, so
      // the next call goes on with the rest before it reads again.
      while (pos_ < len_) {
        auto r = reader_.Feed(buf_[pos_++]);
        if (r == WatchFrameReader::Result::kFrame) return Got::kFrame;
        if (r == WatchFrameReader::Result::kBad) return Got::kBad;
      }
      std::size_t got = 0;
      ReadOutcome r = ReadSome(fd_, buf_.data(), buf_.size(), got);
      if (r == ReadOutcome::kNothing) return Got::kNothing;
      if (r == ReadOutcome::kClosed) return Got::kClosed;
      pos_ = 0;
      len_ = got;
    }
  }

  // The next frame, waiting for it until deadlineMs (monotonic).
  Got NextBy(std::int64_t deadlineMs) {
    for (;;) {
      Got g = Next();
      if (g != Got::kNothing) return g;
      std::int64_t left = deadlineMs - NowMs();
      if (left <= 0) return Got::kNothing;
      // The result of poll is not looked at: after a signal, a timeout or half a frame the loop
      // tries again with the time then left. With a deadline 5000 ms off and half a frame after
      // 1200 ms, the second poll gets 3800 ms.
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  WatchFrameType type() const { return reader_.type(); }
  // A view, not a copy: use it before the next call of Next, which feeds the reader again.
  std::span<const std::uint8_t> payload() const { return reader_.payload(); }

 private:
  int fd_;
  WatchFrameReader reader_{WatchSide::kDoor};
  std::array<std::uint8_t, 4096> buf_{};
  std::size_t len_ = 0, pos_ = 0;
};

// Connects to the door's socket in the working directory, trying again while
// the door leaves the connections before it untaken (a door that is busy for
// a moment, or stopped), until the deadline; -1 with err set.
int ConnectBy(std::int64_t deadlineMs, int& err) {
  for (;;) {
    int fd = ConnectToDoor(err);
    if (fd >= 0 || err != EAGAIN) return fd;
    std::int64_t left = deadlineMs - NowMs();
    if (left <= 0) return -1;
    poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, kConnectRetryMs)));
  }
}

std::string UntrustedText(const std::string& dir, const WatchPeer& door) {
  return "the door socket in " + dir + " is held by " + PeerText(door) +
         ", not by you, root or the directory's owner: not connecting to it";
}

// Connects to the door's socket in the working directory and checks who
// made it; -1 after saying why not.
int ConnectChecked(const std::string& dir, std::int64_t deadlineMs) {
  int err = 0;
  int fd = ConnectBy(deadlineMs, err);
  if (fd < 0) {
    if (err == ENOENT) {
      Complain("no door is running in " + dir + " (no " + kWatchSocketName + " there)");
    } else if (err == ECONNREFUSED) {
      Complain("no door answers in " + dir + " (its " + kWatchSocketName +
               " was left by a door that ended)");
    } else if (err == EAGAIN) {
      Complain("the door in " + dir + " does not answer: it has taken no connection for " +
               std::to_string(kAnswerMs / 1000) + " s (stopped?)");
    } else {
      Complain("cannot connect to the door in " + dir + ": " + std::strerror(err));
    }
    return -1;
  }
  // A socket planted by someone else must not paint the sysop's terminal.
  WatchPeer peer = PeerOf(fd);
  if (!PeerMayWatch(peer, DirectoryOwner("."))) {
    Complain(UntrustedText(dir, peer));
    CloseSocket(fd);
    return -1;
  }
  return fd;
}

// Sends a hello and reads the door's: its node, or nullopt after saying why.
std::optional<int> Handshake(DoorLink& link, WatchMode mode, const std::string& dir,
                             std::int64_t deadline) {
  std::string hello;
  AppendWatcherHello(hello, mode);
  if (!SendAllWithin(link.fd(), hello,
                     static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs())))) {
    Complain("the door in " + dir + " does not take the connection");
    return std::nullopt;
  }
  DoorLink::Got got = link.NextBy(deadline);
  std::optional<DoorHello> door;
  if (got == DoorLink::Got::kFrame && link.type() == WatchFrameType::kDoorHello)
    door = ParseDoorHello(link.payload());
  if (door) return door->node;
  if (got == DoorLink::Got::kNothing) {
    Complain("the door in " + dir + " (pid " + std::to_string(PeerOf(link.fd()).pid) +
             ") does not answer (stopped?)");
  } else if (got == DoorLink::Got::kClosed) {
    Complain("the door in " + dir + " closed the connection");
  } else {
    Complain("the door in " + dir + " speaks another version of the watch protocol");
  }
  return std::nullopt;
}

// Changes only the model; nothing shows until ConPresent. Bells are not part of a Frame and are
// counted in the model separately.
void ShowFrame(const Frame& screen) {
  ScreenModel& model = TheScreen();
  model.cells = screen.cells;
  model.cursorX = screen.cursorX;
  model.cursorY = screen.cursorY;
  model.cursorVisible = screen.cursorVisible;
}

// The first two end the program with code 0, the other two with 1.
enum class WatchEnd { kDoorEnded, kDetached, kLost, kBadFrame };

// The watcher's loop: the door's frames onto the local screen, the sysop's
// keys to the door, until one of them ends it.
WatchEnd Watch(DoorLink& link, Frame& screen, std::string& endLine) {
  ConsoleBackend& console = TheConsoleBackend();
  std::string toDoor;
  std::vector<std::uint8_t> keys;
  for (;;) {
    for (;;) {
      DoorLink::Got got = link.Next();
      if (got == DoorLink::Got::kNothing) break;
      if (got == DoorLink::Got::kClosed) return WatchEnd::kLost;
      if (got == DoorLink::Got::kBad) return WatchEnd::kBadFrame;
      auto payload = link.payload();
      bool ok = true;
      switch (link.type()) {
        case WatchFrameType::kScreen:
          ok = ApplyScreen(payload, screen);
          break;
        case WatchFrameType::kChanges:
          ok = ApplyChanges(payload, screen);
          break;
        case WatchFrameType::kBells:
          if (auto bells = ParseBells(payload)) {
            TheScreen().bells += *bells;
          } else {
            ok = false;
          }
          break;
        case WatchFrameType::kEnd:
          ShowFrame(screen);
          ConPresent();
          endLine = PayloadText(payload);
          return WatchEnd::kDoorEnded;
        default:
          ok = false;
          break;
      }
      if (!ok) return WatchEnd::kBadFrame;
    }
    ShowFrame(screen);

    keys.clear();
    while (console.KeyWaiting()) keys.push_back(console.ReadKey());
    if (LocalConsoleDetachRequested()) return WatchEnd::kDetached;
    if (!keys.empty()) AppendKeys(toDoor, keys);
    if (!toDoor.empty() && !SendSome(link.fd(), toDoor)) return WatchEnd::kLost;

    ConPresent();
    if (TerminateSignalled() || HangupSignalled()) return WatchEnd::kDetached;

    int wait = kLongestSleepMs;
    for (int ms : {console.KeyDeadlineMs(), console.WakeMs()})
      if (ms >= 0) wait = std::min(wait, ms);
    // Keys the door's socket would not take yet: try again soon.
    if (!toDoor.empty()) wait = std::min(wait, 20);
    std::array<int, 2> fds{link.fd(), console.KeyboardFd()};
    TheClock().WaitReadable(fds, wait);
  }
}

}  // namespace

int RunWatcher(const std::string& dir) {
  // By the relative name from inside the directory: a long node path cannot
  // pass the limit of a socket's path.
  if (chdir(dir.c_str()) != 0) {
    Complain("cannot change into " + dir + ": " + std::strerror(errno));
    return 1;
  }
  // One deadline for all of the start: a door that does not answer is
  // named within it, whatever step it stops at.
  std::int64_t deadline = NowMs() + kAnswerMs;
  int fd = ConnectChecked(dir, deadline);
  if (fd < 0) return 1;
  DoorLink link(fd);
  std::optional<int> node = Handshake(link, WatchMode::kWatch, dir, deadline);
  if (!node) {
    CloseSocket(fd);
    return 1;
  }
  std::string nodeText = "node " + std::to_string(*node);
  DoorLink::Got got = link.NextBy(deadline);
  Frame screen;
  if (got == DoorLink::Got::kFrame && link.type() == WatchFrameType::kAlreadyWatched) {
    Say(2, nodeText + " is already being watched");
    CloseSocket(fd);
    return 1;
  }
  if (got != DoorLink::Got::kFrame || link.type() != WatchFrameType::kScreen ||
      !ApplyScreen(link.payload(), screen)) {
    Complain("the door in " + dir + " sent no screen");
    CloseSocket(fd);
    return 1;
  }

  OpenLocalConsole(LocalConsoleOptions{false, kDetachByte});
  std::string endLine;
  WatchEnd end = Watch(link, screen, endLine);
  CloseSocket(fd);
  CloseLocalConsole();
  switch (end) {
    case WatchEnd::kDoorEnded:
      Say(1, nodeText + ": " + endLine);
      return 0;
    case WatchEnd::kDetached:
      Say(1, "Detached from " + nodeText + "; the door goes on.");
      return 0;
    case WatchEnd::kLost:
      Complain("the connection to " + nodeText + " was lost before the door ended");
      return 1;
    case WatchEnd::kBadFrame:
      Complain(nodeText + " sent a bad frame: the watcher stopped");
      return 1;
  }
  return 1;
}

namespace {

// The directories directly under base, sorted, as paths; nullopt (errno set)
// when base cannot be listed.
std::optional<std::vector<std::string>> SubdirectoriesOf(const std::string& base) {
  std::vector<std::string> found;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return std::nullopt;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = base == "." ? name : base + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// One directory's line of the node list. All directories are asked side by
// side under one deadline, so a door that does not answer costs the list at
// most kAnswerMs, however many there are.
class NodeQuery {
 public:
  explicit NodeQuery(std::string dir) : dir_(std::move(dir)) {}
  NodeQuery(const NodeQuery&) = delete;
  NodeQuery& operator=(const NodeQuery&) = delete;
  ~NodeQuery() {
    if (dirFd_ >= 0) close(dirFd_);
    if (link_) CloseSocket(link_->fd());
  }

  // Looks at the directory and tries to connect; `home` is the working
  // directory to come back to.
  void Start(int home) {
    // O_PATH asks nothing of the directory's permissions: what the sysop may
    // not do there is found by the connect, which says what it is.
    dirFd_ = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return Fail("cannot look into " + dir_ + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(dirFd_, &st) == 0) owner_ = st.st_uid;
    TryConnect(home);
  }

  // Connects (again, when the door had connections waiting untaken).
  void TryConnect(int home) {
    if (state_ != State::kConnecting) return;
    int err = 0;
    int fd = -1;
    if (fchdir(dirFd_) == 0) {
      fd = ConnectToDoor(err);
    } else {
      err = errno;
    }
    if (fchdir(home) != 0) {
      CloseSocket(fd);
      return Fail(std::string("cannot go back to the current directory: ") + std::strerror(errno));
    }
    if (fd < 0) return Refused(err);
    close(dirFd_);
    dirFd_ = -1;
    WatchPeer door = PeerOf(fd);
    if (!PeerMayWatch(door, owner_)) {
      CloseSocket(fd);
      return Fail(UntrustedText(dir_, door));
    }
    pid_ = door.pid;
    link_.emplace(fd);
    std::string hello;
    AppendWatcherHello(hello, WatchMode::kStatus);
    // A few bytes into an empty socket: they go at once, or not at all.
    if (!SendSome(fd, hello) || !hello.empty()) return Found(NotAnswering());
    state_ = State::kAnswering;
  }

  // Takes what the door has sent: its hello, then the status.
  void Read() {
    if (state_ != State::kAnswering) return;
    for (;;) {
      DoorLink::Got got = link_->Next();
      if (got == DoorLink::Got::kNothing) return;
      if (got == DoorLink::Got::kClosed) return Found("the door closed the connection");
      if (got == DoorLink::Got::kBad) return Found("the door speaks another watch protocol");
      if (!helloSeen_) {
        helloSeen_ = link_->type() == WatchFrameType::kDoorHello &&
                     ParseDoorHello(link_->payload()).has_value();
        if (!helloSeen_) return Found("the door speaks another watch protocol");
        continue;
      }
      std::optional<WatchStatus> status;
      if (link_->type() == WatchFrameType::kStatus) status = ParseStatus(link_->payload());
      if (!status) return Found("the door sent no status");
      return Found(WatchStatusText(*status));
    }
  }

  // The deadline has come.
  void GiveUp() {
    if (state_ == State::kConnecting)
      Found("a door takes no connections (stopped?)");
    else if (state_ == State::kAnswering)
      Found(NotAnswering());
  }

  bool Connecting() const { return state_ == State::kConnecting; }
  bool Answering() const { return state_ == State::kAnswering; }
  int fd() const { return link_ ? link_->fd() : -1; }
  bool Failed() const { return failed_; }

  // Its line: on standard output what is in the directory, on standard
  // error why it could not be looked at.
  void Print() const {
    if (failed_) {
      Complain(line_);
    } else {
      Say(1, line_ + " (" + dir_ + ")");
    }
  }

 private:
  enum class State { kConnecting, kAnswering, kDone };

  std::string NotAnswering() const {
    return "door pid " + std::to_string(pid_) + " does not answer (stopped?)";
  }
  void Refused(int err) {
    switch (err) {
      case EAGAIN:
        return;  // connections wait untaken: tried again until the deadline
      case ENOENT:
        return Found("no door running");
      case ECONNREFUSED:
        return Found(std::string("no door: ") + kWatchSocketName +
                     " was left by a door that ended");
      case EACCES:
        if (faccessat(AT_FDCWD, dir_.c_str(), X_OK, AT_EACCESS) != 0)
          return Fail("cannot look into " + dir_ + ": " + std::strerror(err));
        return Fail("may not connect to the door in " + dir_ + ": " + std::strerror(err));
      default:
        return Fail("cannot connect to the door in " + dir_ + ": " + std::strerror(err));
    }
  }
  void Found(std::string line) {
    line_ = std::move(line);
    Finish();
  }
  void Fail(std::string line) {
    failed_ = true;
    Found(std::move(line));
  }
  void Finish() {
    state_ = State::kDone;
    if (link_) CloseSocket(link_->fd());
    link_.reset();
  }

  std::string dir_;
  int dirFd_ = -1;
  std::optional<uid_t> owner_;
  std::optional<DoorLink> link_;
  pid_t pid_ = 0;
  State state_ = State::kConnecting;
  bool helloSeen_ = false;
  bool failed_ = false;
  std::string line_;
};

// Asks every query until each has its line or the deadline has come.
void AskAll(std::vector<std::unique_ptr<NodeQuery>>& queries, int home) {
  std::int64_t deadline = NowMs() + kAnswerMs;
  for (auto& q : queries) q->Start(home);
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    bool connecting = false;
    for (auto& q : queries) {
      if (q->Answering()) fds.push_back(pollfd{q->fd(), POLLIN, 0});
      connecting = connecting || q->Connecting();
    }
    std::int64_t left = deadline - NowMs();
    if ((fds.empty() && !connecting) || left <= 0) break;
    int wait = static_cast<int>(connecting ? std::min<std::int64_t>(left, kConnectRetryMs) : left);
    poll(fds.data(), fds.size(), wait);
    for (auto& q : queries) {
      q->Read();
      q->TryConnect(home);
    }
  }
  for (auto& q : queries) q->GiveUp();
}

}  // namespace

int RunNodeList(const std::vector<std::string>& dirs) {
  std::vector<std::string> where = dirs;
  if (where.empty()) {
    const char* set = std::getenv("QUIPWAL_HOME");
    std::string home = set != nullptr && *set != '\0' ? set : ".";
    std::optional<std::vector<std::string>> found = SubdirectoriesOf(home);
    if (!found) {
      Complain("cannot look into " + home + ": " + std::strerror(errno));
      return 1;
    }
    if (found->empty()) {
      Say(1, "no node directories under " + home);
      return 0;
    }
    where = std::move(*found);
  }
  int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) {
    Complain(std::string("cannot open the current directory: ") + std::strerror(errno));
    return 1;
  }
  std::vector<std::unique_ptr<NodeQuery>> queries;
  queries.reserve(where.size());
  for (const std::string& dir : where) queries.push_back(std::make_unique<NodeQuery>(dir));
  AskAll(queries, here);
  close(here);
  int code = 0;
  for (const auto& q : queries) {
    q->Print();
    if (q->Failed()) code = 1;
  }
  return code;
}
