/*
 * Shows a running door's screen on the local terminal and sends the sysop's keys to it, or asks
 * the doors of several directories for their status. Both ways change into the door's directory,
 * connect, check the socket's owner and exchange hellos before anything else is read. DoorLink
 * turns the bytes that come into frames; Watch applies them to one Frame, copies that into the
 * shared screen model and has the console paint it. The local console is open only while Watch
 * runs, so every message before and after it goes to the ordinary terminal.
 */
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

// Connects to the door's socket in the working directory and checks who
// made it; -1 after saying why not (when `quiet` is false).
int ConnectChecked(const std::string& dir, bool quiet) {
  // The caller must already be in the door's directory; dir serves only the messages. The
  // descriptor returned is the caller's to close.
  int err = 0;
  int fd = ConnectToDoor(err);
  if (fd < 0) {
    if (quiet) return -1;
    if (err == ENOENT) {
      Complain("no door is running in " + dir + " (no " + kWatchSocketName + " there)");
    } else if (err == ECONNREFUSED) {
      Complain("no door answers in " + dir + " (its " + kWatchSocketName +
               " was left by a door that ended)");
    } else {
      Complain("cannot connect to the door in " + dir + ": " + std::strerror(err));
    }
    return -1;
  }
  WatchPeer peer = PeerOf(fd);
  if (!PeerMayWatch(peer)) {
    // A socket planted by someone else must not paint the sysop's terminal.
    Complain("the door socket in " + dir + " is held by " + PeerText(peer) +
             ", not by you or root: not connecting to it");
    CloseSocket(fd);
    return -1;
  }
  return fd;
}

// Sends a hello and reads the door's: its node, or nullopt after saying why.
std::optional<int> Handshake(DoorLink& link, WatchMode mode, const std::string& dir,
                             std::int64_t deadline, bool quiet) {
  // The deadline comes from the caller, because the same one also bounds the frame that follows
  // the door's hello.
  std::string hello;
  AppendWatcherHello(hello, mode);
  if (!SendAllWithin(link.fd(), hello, kAnswerMs)) {
    if (!quiet) Complain("the door in " + dir + " does not take the connection");
    return std::nullopt;
  }
  DoorLink::Got got = link.NextBy(deadline);
  std::optional<DoorHello> door;
  // A frame of another type, or a hello that does not parse, leaves door empty and ends in the
  // last message below, as does a bad frame.
  if (got == DoorLink::Got::kFrame && link.type() == WatchFrameType::kDoorHello)
    door = ParseDoorHello(link.payload());
  if (door) return door->node;
  if (!quiet) {
    if (got == DoorLink::Got::kNothing) {
      Complain("the door in " + dir + " does not answer");
    } else if (got == DoorLink::Got::kClosed) {
      Complain("the door in " + dir + " closed the connection");
    } else {
      Complain("the door in " + dir + " speaks another version of the watch protocol");
    }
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
    // Takes all that has come before painting, so a burst of frames costs one paint. Changes build
    // on the screen left by the frames before them, so none may be skipped. Leaving by kNothing
    // also means that no whole frame sits in the buffer during the sleep below.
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
          // This return skips the painting further down, so the door's last screen is painted
          // here.
          ShowFrame(screen);
          ConPresent();
          endLine = PayloadText(payload);
          return WatchEnd::kDoorEnded;
        // A hello, a status or any other type that has no place after the first screen ends the
        // watch as a bad frame.
        default:
          ok = false;
          break;
      }
      if (!ok) return WatchEnd::kBadFrame;
    }
    ShowFrame(screen);

    keys.clear();
    while (console.KeyWaiting()) keys.push_back(console.ReadKey());
    // Comes before AppendKeys, so keys read in the same pass as a detach are not sent.
    if (LocalConsoleDetachRequested()) return WatchEnd::kDetached;
    if (!keys.empty()) AppendKeys(toDoor, keys);
    if (!toDoor.empty() && !SendSome(link.fd(), toDoor)) return WatchEnd::kLost;

    ConPresent();
    if (TerminateSignalled() || HangupSignalled()) return WatchEnd::kDetached;

    // The shortest limit wins, and a negative one means none. With a key deadline of 50 ms, no
    // recheck and unsent keys, the wait goes from an hour to 50 and then to 20 ms.
    int wait = kLongestSleepMs;
    for (int ms : {console.KeyDeadlineMs(), LocalConsoleRecheckMs()})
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
  int fd = ConnectChecked(dir, false);
  if (fd < 0) return 1;
  DoorLink link(fd);
  // One deadline for the hello and the first screen: a hello that takes 2000 ms leaves 3000 ms for
  // the screen.
  std::int64_t deadline = NowMs() + kAnswerMs;
  std::optional<int> node = Handshake(link, WatchMode::kWatch, dir, deadline, false);
  if (!node) {
    CloseSocket(fd);
    return 1;
  }
  std::string nodeText = "node " + std::to_string(*node);
  DoorLink::Got got = link.NextBy(deadline);
  Frame screen;
  // This frame comes in place of the first screen, so it is tested before anything else is taken
  // for an error.
  if (got == DoorLink::Got::kFrame && link.type() == WatchFrameType::kAlreadyWatched) {
    Say(2, nodeText + " is already being watched");
    CloseSocket(fd);
    return 1;
  }
  // ApplyScreen fills screen as part of the test; Watch then starts from it and paints it before
  // any further frame is needed.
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
  // Must come before the messages below, so that they are written once the console has let go of
  // the terminal.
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

// The directories directly under base, sorted, as paths.
std::vector<std::string> SubdirectoriesOf(const std::string& base) {
  // Stays empty when base cannot be opened. Base "." gives bare names such as "node1", any other
  // base gives "base/node1".
  std::vector<std::string> found;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = base == "." ? name : base + "/" + name;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// The status of the door in dir, if one answers there.
std::optional<WatchStatus> AskStatus(const std::string& dir, int home) {
  // home is an open descriptor of the starting directory. Connecting needs the door's directory as
  // the working one, so the process moves there and back for each door.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return std::nullopt;
  int fd = -1;
  if (fchdir(dirFd) == 0) fd = ConnectChecked(dir, true);
  close(dirFd);
  // Back before anything else: the next dir may be a relative path, which would otherwise be
  // looked up from inside this one.
  if (fchdir(home) != 0) {
    CloseSocket(fd);
    return std::nullopt;
  }
  if (fd < 0) return std::nullopt;
  DoorLink link(fd);
  std::int64_t deadline = NowMs() + kAnswerMs;
  std::optional<WatchStatus> status;
  // The status frame must be the very next one after the hello; anything else counts as no answer.
  if (Handshake(link, WatchMode::kStatus, dir, deadline, true) &&
      link.NextBy(deadline) == DoorLink::Got::kFrame && link.type() == WatchFrameType::kStatus)
    status = ParseStatus(link.payload());
  CloseSocket(fd);
  return status;
}

}  // namespace

// Directories without an answering door are passed over, and the result is 0 even when none
// answers. Directories given by the caller keep their order.
int RunNodeList(const std::vector<std::string>& dirs) {
  std::vector<std::string> where = dirs;
  if (where.empty()) {
    const char* home = std::getenv("QUIPWAL_HOME");
    where = SubdirectoriesOf(home != nullptr && *home != '\0' ? home : ".");
  }
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) {
    Complain(std::string("cannot open the current directory: ") + std::strerror(errno));
    return 1;
  }
  for (const std::string& dir : where) {
    if (std::optional<WatchStatus> status = AskStatus(dir, here))
      Say(1, WatchStatusText(*status) + " (" + dir + ")");
  }
  close(here);
  return 0;
}
