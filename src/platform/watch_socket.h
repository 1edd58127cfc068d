// The Unix socket a door is watched by: binding it, connecting to it, who is
// at the other end, and non-blocking sends and reads on a connection.
//
// The socket is .quipwal.sock in the working directory, always named
// relatively, so a long node path never meets the limit of a socket's path.
// It is made with mode 0600 (umask 0177 around the bind), the directory
// owner's when the door runs as root. Whoever is at the other end is asked of
// the kernel (SO_PEERCRED): only this process's own effective user or root
// may watch a door, or be shown a door's screen; and when this process is
// root, also the owner of the node directory (the BBS's user, whose door
// root watches, or who watches a door root runs in its directory).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_owner.h"

struct WatchPeer {
  bool known = false;
  uid_t uid = 0;
  pid_t pid = 0;
};

// The process at the other end of a connected Unix socket.
WatchPeer PeerOf(int fd);
// The same effective user as this process, or root; or, when this process
// is root, the node directory's owner.
bool PeerMayWatch(const WatchPeer& peer, std::optional<uid_t> directoryOwner);
// The owner of a directory; nullopt when it cannot be looked at.
std::optional<uid_t> DirectoryOwner(const char* dir);

enum class ListenOutcome {
  kListening,  // bound (a stale socket replaced) and listening
  kLive,       // another door answers on the socket: not replaced
  kNotSocket,  // something else has the name: left alone
  kTakenOver,  // another door put its socket at the name before this one listened
  kFailed,     // the directory does not allow it (err says why)
};

struct WatchListener {
  ListenOutcome outcome = ListenOutcome::kFailed;
  int fd = -1;  // non-blocking, close-on-exec
  int err = 0;
  // The socket file made, to remove it only while it is still this one.
  dev_t dev = 0;
  ino_t ino = 0;
  // Whom a door run as root gave the socket to: the directory's owner.
  std::optional<FileOwner> owner;
};

// Binds and listens on .quipwal.sock in the working directory. A socket
// that nothing answers (connect gives ECONNREFUSED: its door was killed) is
// removed and made again. After the listen the name must still lead to this
// listener: a door starting beside it meanwhile may have replaced it.
WatchListener ListenForWatchers();
// Removes .quipwal.sock if it is still the file made by ListenForWatchers
// (same device and inode). Call it while the listening socket is still open,
// so that its inode number cannot have gone to another file. Async-signal-safe.
void RemoveWatchSocket(dev_t dev, ino_t ino);

// A connection accepted from the listener (non-blocking, close-on-exec), or
// -1 when none waits.
int AcceptWatcher(int listenFd);

// Connects to .quipwal.sock in the working directory (non-blocking, close-
// on-exec, in fd): 0, or the errno (ENOENT: no socket; ECONNREFUSED: nothing
// answers; EAGAIN: the door has not taken the connections already waiting
// for it).
int ConnectToDoor(int& fd);

// Blocks until one of the connections has something to read (or is closed),
// or maxMs pass, or a signal comes; with none, it only waits. For the sysop's
// programs, which wait on any number of doors at once.
void WaitForAnswers(std::span<const int> fds, int maxMs);

// Sends as much of out as the socket takes now, removing it from out; never
// blocks and never raises SIGPIPE. False when the connection is broken.
bool SendSome(int fd, std::string& out);
// Sends all of out, waiting up to ms for room; false when it could not.
bool SendAllWithin(int fd, std::string& out, int ms);

// Whether the other end has closed the connection (or shut down its
// sending): a send that failed then found the peer gone, no broken line.
bool PeerHasClosed(int fd);

enum class ReadOutcome { kData, kNothing, kClosed };
// Reads what a non-blocking socket has (at most `room` bytes) into buf.
ReadOutcome ReadSome(int fd, std::uint8_t* buf, std::size_t room, std::size_t& got);

void CloseSocket(int fd);

// "user id 1000 (pid 4242)" for the door log.
std::string PeerText(const WatchPeer& peer);
