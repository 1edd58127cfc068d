#include "sysop/watcher.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/error_text.h"
#include "platform/local_console.h"
#include "platform/signals.h"
#include "platform/watch_socket.h"
#include "pure/watch_protocol.h"
#include "sysop/door_link.h"

namespace {

// The watcher sleeps until the door or the sysop has something; this bounds
// the sleep only so that a very long one never overflows.
constexpr int kLongestSleepMs = 3600 * 1000;

// Connects to the door's socket in the working directory, trying again while
// the door leaves the connections before it untaken (a door that is busy for
// a moment, or stopped), until the deadline: 0 with fd set, or the errno.
int ConnectBy(std::int64_t deadlineMs, int& fd) {
  for (;;) {
    int err = ConnectToDoor(fd);
    if (err != EAGAIN) return err;
    std::int64_t left = deadlineMs - NowMs();
    if (left <= 0) return err;
    WaitForAnswers({}, static_cast<int>(std::min<std::int64_t>(left, kConnectRetryMs)));
  }
}

// Connects to the door's socket in the working directory and checks who
// made it; -1 after saying why not.
int ConnectChecked(const std::string& dir, std::int64_t deadlineMs) {
  int fd = -1;
  if (int err = ConnectBy(deadlineMs, fd); err != 0) {
    if (err == ENOENT) {
      Complain("no door is running in " + dir + " (no " + kWatchSocketName + " there)");
    } else if (err == ECONNREFUSED) {
      Complain("no door answers in " + dir + " (its " + kWatchSocketName +
               " was left by a door that ended)");
    } else if (err == EAGAIN) {
      Complain("the door in " + dir + " does not answer: it has taken no connection for " +
               std::to_string(kAnswerMs / 1000) + " s (stopped?)");
    } else {
      Complain("cannot connect to the door in " + dir + ": " + ErrorText(err));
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

void ShowFrame(const Frame& screen) {
  ScreenModel& model = TheScreen();
  model.cells = screen.cells;
  model.cursorX = screen.cursorX;
  model.cursorY = screen.cursorY;
  model.cursorVisible = screen.cursorVisible;
}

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
  if (int err = ChangeDirectory(dir); err != 0) {
    Complain("cannot change into " + dir + ": " + ErrorText(err));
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
