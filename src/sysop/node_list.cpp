#include "sysop/node_list.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/watch_socket.h"
#include "pure/watch_protocol.h"
#include "sysop/door_link.h"

namespace {

// One directory's line of the node list. All directories are asked side by
// side under one deadline, so a door that does not answer costs the list at
// most kAnswerMs, however many there are.
class NodeQuery {
 public:
  explicit NodeQuery(std::string dir) : dir_(std::move(dir)) {}
  NodeQuery(const NodeQuery&) = delete;
  NodeQuery& operator=(const NodeQuery&) = delete;
  ~NodeQuery() {
    if (link_) CloseSocket(link_->fd());
  }

  // Looks at the directory and tries to connect; `home` is the working
  // directory to come back to.
  void Start(const DirectoryHandle& home) {
    // Held open by handle: what the sysop may not do there is found by the
    // connect, which says what it is.
    if (int err = handle_.Open(dir_); err != 0)
      return Fail("cannot look into " + dir_ + ": " + ErrorText(err));
    owner_ = handle_.Owner();
    TryConnect(home);
  }

  // Connects (again, when the door had connections waiting untaken).
  void TryConnect(const DirectoryHandle& home) {
    if (state_ != State::kConnecting) return;
    int fd = -1;
    int err = handle_.Enter();
    if (err == 0) err = ConnectToDoor(fd);
    if (int back = home.Enter(); back != 0) {
      CloseSocket(fd);
      return Fail("cannot go back to the current directory: " + ErrorText(back));
    }
    if (err != 0) return Refused(err);
    handle_.Close();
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
        if (!MaySearchDirectory(dir_))
          return Fail("cannot look into " + dir_ + ": " + ErrorText(err));
        return Fail("may not connect to the door in " + dir_ + ": " + ErrorText(err));
      default:
        return Fail("cannot connect to the door in " + dir_ + ": " + ErrorText(err));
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
    handle_.Close();
    if (link_) CloseSocket(link_->fd());
    link_.reset();
  }

  std::string dir_;
  DirectoryHandle handle_;
  std::optional<uid_t> owner_;
  std::optional<DoorLink> link_;
  pid_t pid_ = 0;
  State state_ = State::kConnecting;
  bool helloSeen_ = false;
  bool failed_ = false;
  std::string line_;
};

// Asks every query until each has its line or the deadline has come.
void AskAll(std::vector<std::unique_ptr<NodeQuery>>& queries, const DirectoryHandle& home) {
  std::int64_t deadline = NowMs() + kAnswerMs;
  for (auto& q : queries) q->Start(home);
  std::vector<int> fds;
  for (;;) {
    fds.clear();
    bool connecting = false;
    for (auto& q : queries) {
      if (q->Answering()) fds.push_back(q->fd());
      connecting = connecting || q->Connecting();
    }
    std::int64_t left = deadline - NowMs();
    if ((fds.empty() && !connecting) || left <= 0) break;
    int wait = static_cast<int>(connecting ? std::min<std::int64_t>(left, kConnectRetryMs) : left);
    WaitForAnswers(fds, wait);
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
    std::optional<std::string> set = EnvironmentValue("QUIPWAL_HOME");
    std::string home = set && !set->empty() ? *set : ".";
    if (int err = ListSubdirectories(home, where); err != 0) {
      Complain("cannot look into " + home + ": " + ErrorText(err));
      return 1;
    }
    if (where.empty()) {
      Say(1, "no node directories under " + home);
      return 0;
    }
  }
  DirectoryHandle here;
  if (int err = here.Open("."); err != 0) {
    Complain("cannot open the current directory: " + ErrorText(err));
    return 1;
  }
  std::vector<std::unique_ptr<NodeQuery>> queries;
  queries.reserve(where.size());
  for (const std::string& dir : where) queries.push_back(std::make_unique<NodeQuery>(dir));
  AskAll(queries, here);
  here.Close();
  int code = 0;
  for (const auto& q : queries) {
    q->Print();
    if (q->Failed()) code = 1;
  }
  return code;
}
