#include "platform/watch_server.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/door_log.h"
#include "platform/signals.h"
#include "platform/watch_socket.h"

namespace {

// The watcher and a few connections that have not said what they want yet.
constexpr std::size_t kMaxPeers = 4;
// A connection that says nothing for this long is closed, so it cannot
// hold a place for ever.
constexpr std::int64_t kHelloWaitMs = 5000;
// Keys typed ahead by the sysop beyond this many are dropped.
constexpr std::size_t kMaxQueuedKeys = 256;
// How long the end line may take to reach the watcher at the door's end.
constexpr int kEndSendMs = 1000;
// Brief waits (a spinner's frames) offer the listening socket this often
// only: a watcher or a status request waits that little for its accept, and
// the spinner's every frame does not pay for a descriptor that is nearly
// always quiet.
constexpr std::int64_t kListenEveryMs = 200;
// A watcher's screen the socket would not take all of is tried again this
// soon, though nothing else wakes the door.
constexpr int kUnsentRetryMs = 100;
constexpr std::size_t kReadChunk = 4096;

// What the fatal-signal handler and exit need to remove the socket: plain
// data, used with async-signal-safe calls only.
volatile sig_atomic_t g_socketMade = 0;
dev_t g_socketDev = 0;
ino_t g_socketIno = 0;
EmergencyRestorer g_emergencyNext = nullptr;

void RemoveSocketInEmergency() {
  if (g_socketMade) {
    g_socketMade = 0;
    RemoveWatchSocket(g_socketDev, g_socketIno);
  }
  if (g_emergencyNext) g_emergencyNext();
}

// The door has one watch (one socket per node); watch_server.h is its
// interface.
WatchStatusSource g_statusSource = nullptr;
bool g_enabled = false;

enum class PeerState { kHello, kWatching, kClosed };

struct Peer {
  int fd = -1;
  WatchPeer who;
  PeerState state = PeerState::kHello;
  std::int64_t since = 0;  // when it connected
  WatchFrameReader reader{WatchSide::kWatcher};
  std::string out;  // sent as the socket takes it
};

enum class KeySource { kNone, kInner, kWatcher };

class WatchedConsole final : public ConsoleBackend {
 public:
  void Start(int node);
  void AskStart(int node) { askedNode_ = node; }
  void StartAsked() {
    if (!askedNode_) return;
    int node = *askedNode_;
    askedNode_.reset();
    Start(node);
  }
  void End(std::string_view endLine);
  bool Listening() const { return listener_.fd >= 0; }
  bool Watched() const { return watcher_ != nullptr; }

  bool KeyWaiting() override;
  std::uint8_t ReadKey() override;
  int KeyboardFd() const override { return inner_->KeyboardFd(); }
  int KeyDeadlineMs() override { return inner_->KeyDeadlineMs(); }
  // While a watcher is connected, keys may still come.
  bool KeyboardGone() const override {
    return inner_->KeyboardGone() && watcher_ == nullptr && keys_.empty();
  }
  void Present(ScreenModel& model) override;
  void SysopMessage(std::string_view line) override { inner_->SysopMessage(line); }
  bool ShowsScreen() const override { return watcher_ != nullptr || inner_->ShowsScreen(); }
  void Restore() override { inner_->Restore(); }
  void NormalCursor() override { inner_->NormalCursor(); }
  std::size_t WaitFds(std::span<int, kMaxWaitFds> fds, int waitMs) override;
  void WaitDone(std::uint32_t ready) override;
  int WakeMs() override;

 private:
  void Accept();
  void Serve(Peer& p);
  bool OnFrame(Peer& p);
  void Greet(Peer& p, WatchMode mode);
  // Takes the frame itself, so that the waits of an unwatched door do not
  // reserve a frame's worth of stack.
  [[gnu::noinline]] void SendToWatcher(const ScreenModel& model, int bells);
  void Flush(Peer& p);
  void Close(Peer& p, std::string_view why = {});
  void Sweep();
  bool WatcherKeysFull() const { return keys_.size() >= kMaxQueuedKeys; }

  ConsoleBackend* inner_ = nullptr;
  int node_ = 0;
  std::optional<int> askedNode_;  // to start at the next flush
  WatchListener listener_;
  std::optional<uid_t> directoryOwner_;
  std::vector<std::unique_ptr<Peer>> peers_;
  Peer* watcher_ = nullptr;
  // The screen as the watcher was last sent it; made at the first watcher, so
  // an unwatched door keeps no frame among its globals.
  std::unique_ptr<Frame> sent_;
  std::deque<std::uint8_t> keys_;
  // An extended key's 0 and scan code come from one source: the one that
  // gave the 0 gives the next byte too.
  KeySource pairFrom_ = KeySource::kNone;
  // What WaitFds offered, in its order: nullptr for the listener.
  std::array<Peer*, kMaxWaitFds> offered_{};
  std::size_t offeredCount_ = 0;
  // When the listening socket was last offered (-1: not yet).
  std::int64_t listenerOfferedMs_ = -1;
};

void WatchedConsole::Start(int node) {
  if (Listening()) return;
  node_ = node;
  listener_ = ListenForWatchers();
  switch (listener_.outcome) {
    case ListenOutcome::kListening:
      break;
    case ListenOutcome::kLive:
      ConSysopLine(std::string("Another door answers on ") + kWatchSocketName +
                   " in this directory: this door runs unwatched.");
      return;
    case ListenOutcome::kTakenOver:
      ConSysopLine(std::string("Another door took ") + kWatchSocketName +
                   " in this directory as this one began to listen: this door runs unwatched.");
      return;
    case ListenOutcome::kNotSocket:
      ConSysopLine(std::string(kWatchSocketName) +
                   " in this directory is not a socket: the door runs unwatched.");
      return;
    case ListenOutcome::kFailed:
      ConSysopLine(std::string("Cannot listen for a watcher on ") + kWatchSocketName + " (" +
                   std::strerror(listener_.err) + "): the door runs unwatched.");
      return;
  }
  // A door root runs in the BBS user's directory is that user's to watch.
  if (listener_.owner) directoryOwner_ = listener_.owner->uid;
  g_socketDev = listener_.dev;
  g_socketIno = listener_.ino;
  g_socketMade = 1;
  static bool registered = false;
  if (!registered) {
    g_emergencyNext = CurrentEmergencyRestorer();
    SetEmergencyRestorer(RemoveSocketInEmergency);
    // Also for ends that bypass the door's own (exit from anywhere).
    std::atexit([] {
      if (g_socketMade) {
        g_socketMade = 0;
        RemoveWatchSocket(g_socketDev, g_socketIno);
      }
    });
    registered = true;
  }
  inner_ = &TheConsoleBackend();
  SetConsoleBackend(this);
}

void WatchedConsole::End(std::string_view endLine) {
  if (!Listening()) return;
  if (watcher_) {
    SendToWatcher(TheScreen(), 0);
    AppendEnd(watcher_->out, endLine);
    SendAllWithin(watcher_->fd, watcher_->out, kEndSendMs);
  }
  for (auto& p : peers_) Close(*p);
  peers_.clear();
  keys_.clear();
  pairFrom_ = KeySource::kNone;
  // Removed while the listener still holds its inode, so no other file can
  // have come to the name with the same inode number meanwhile.
  if (g_socketMade) {
    g_socketMade = 0;
    RemoveWatchSocket(listener_.dev, listener_.ino);
  }
  CloseSocket(listener_.fd);
  listener_.fd = -1;
  if (&TheConsoleBackend() == this) SetConsoleBackend(inner_);
}

bool WatchedConsole::KeyWaiting() {
  switch (pairFrom_) {
    case KeySource::kInner:
      if (inner_->KeyWaiting()) return true;
      break;
    case KeySource::kWatcher:
      if (!keys_.empty()) return true;
      break;
    case KeySource::kNone:
      break;
  }
  // A 0 with nothing behind it was a key of its own.
  pairFrom_ = KeySource::kNone;
  return inner_->KeyWaiting() || !keys_.empty();
}

std::uint8_t WatchedConsole::ReadKey() {
  KeySource from = pairFrom_;
  // The real keyboard first; the watcher's keys after it.
  if (from == KeySource::kNone)
    from = inner_->KeyWaiting() ? KeySource::kInner : KeySource::kWatcher;
  std::uint8_t key = 0;
  if (from == KeySource::kInner) {
    key = inner_->ReadKey();
  } else if (!keys_.empty()) {
    key = keys_.front();
    keys_.pop_front();
  }
  pairFrom_ = (pairFrom_ == KeySource::kNone && key == 0) ? from : KeySource::kNone;
  return key;
}

void WatchedConsole::Present(ScreenModel& model) {
  int bells = model.bells;
  inner_->Present(model);
  model.bells = 0;
  if (peers_.empty()) return;
  if (watcher_) SendToWatcher(model, bells);
  std::int64_t now = TheClock().MonotonicMs();
  for (auto& p : peers_) {
    if (p->state == PeerState::kHello && now - p->since > kHelloWaitMs) Close(*p);
    if (!p->out.empty()) Flush(*p);
  }
  Sweep();
}

// Only what changed since the last frame sent: a screen that stands still
// sends nothing, and the watcher sleeps.
void WatchedConsole::SendToWatcher(const ScreenModel& model, int bells) {
  Frame next = FrameOf(model);
  if (AppendChanges(watcher_->out, *sent_, next)) *sent_ = next;
  if (bells > 0) AppendBells(watcher_->out, bells);
}

std::size_t WatchedConsole::WaitFds(std::span<int, kMaxWaitFds> fds, int waitMs) {
  offeredCount_ = 0;
  if (!Listening()) return 0;
  // A full house is not offered: its readiness could not be served, and a
  // wait would wake for it at once again and again.
  if (peers_.size() < kMaxPeers) {
    std::int64_t now = TheClock().MonotonicMs();
    if (!IsBriefWait(waitMs) || listenerOfferedMs_ < 0 ||
        now - listenerOfferedMs_ >= kListenEveryMs) {
      listenerOfferedMs_ = now;
      offered_[offeredCount_] = nullptr;
      fds[offeredCount_++] = listener_.fd;
    }
  }
  for (auto& p : peers_) {
    if (offeredCount_ == kMaxWaitFds) break;
    if (p.get() == watcher_ && WatcherKeysFull()) continue;
    offered_[offeredCount_] = p.get();
    fds[offeredCount_++] = p->fd;
  }
  return offeredCount_;
}

void WatchedConsole::WaitDone(std::uint32_t ready) {
  std::size_t count = offeredCount_;
  offeredCount_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(ready & (std::uint32_t{1} << i))) continue;
    if (offered_[i] == nullptr) {
      Accept();
    } else if (offered_[i]->state != PeerState::kClosed) {
      Serve(*offered_[i]);
    }
  }
  Sweep();
}

int WatchedConsole::WakeMs() {
  // The watcher's keys already read wake nothing on its socket.
  if (!keys_.empty()) return 0;
  int wake = inner_->WakeMs();
  auto sooner = [&wake](std::int64_t ms) {
    int at = static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
    wake = wake < 0 ? at : std::min(wake, at);
  };
  std::int64_t now = TheClock().MonotonicMs();
  for (const auto& p : peers_) {
    // One that has said nothing yet is closed once its time is up.
    if (p->state == PeerState::kHello) sooner(p->since + kHelloWaitMs + 1 - now);
    if (!p->out.empty()) sooner(kUnsentRetryMs);
  }
  return wake;
}

void WatchedConsole::Accept() {
  while (peers_.size() < kMaxPeers) {
    int fd = AcceptWatcher(listener_.fd);
    if (fd < 0) return;
    WatchPeer who = PeerOf(fd);
    if (!PeerMayWatch(who, directoryOwner_)) {
      CloseSocket(fd);
      DoorLog("watch: refused a connection from " + PeerText(who) +
              ": only the door's own user or root may watch");
      continue;
    }
    auto p = std::make_unique<Peer>();
    p->fd = fd;
    p->who = who;
    p->since = TheClock().MonotonicMs();
    // The door speaks first: its version and node, whatever the peer wants.
    AppendDoorHello(p->out, node_);
    Flush(*p);
    peers_.push_back(std::move(p));
    // Its hello is often here already: no need to wait another round for it.
    Serve(*peers_.back());
  }
}

void WatchedConsole::Serve(Peer& p) {
  std::array<std::uint8_t, kReadChunk> buf{};
  while (p.state != PeerState::kClosed && !(&p == watcher_ && WatcherKeysFull())) {
    std::size_t got = 0;
    ReadOutcome r = ReadSome(p.fd, buf.data(), buf.size(), got);
    if (r == ReadOutcome::kNothing) return;
    if (r == ReadOutcome::kClosed) {
      Close(p, &p == watcher_ ? "watch: the watcher detached" : "");
      return;
    }
    for (std::size_t i = 0; i < got && p.state != PeerState::kClosed; ++i) {
      auto result = p.reader.Feed(buf[i]);
      if (result == WatchFrameReader::Result::kFrame && OnFrame(p)) continue;
      if (result == WatchFrameReader::Result::kMore) continue;
      Close(p, "watch: a bad frame from " + PeerText(p.who) + ": its connection closed");
    }
  }
}

// Acts on one whole frame; false when it is not one this peer may send now.
bool WatchedConsole::OnFrame(Peer& p) {
  WatchFrameType type = p.reader.type();
  auto payload = p.reader.payload();
  if (p.state == PeerState::kHello) {
    if (type != WatchFrameType::kWatcherHello) return false;
    std::optional<WatchMode> mode = ParseWatcherHello(payload);
    if (!mode) return false;
    Greet(p, *mode);
    return true;
  }
  if (type != WatchFrameType::kKeys) return false;
  for (std::uint8_t key : payload)
    if (!WatcherKeysFull()) keys_.push_back(key);
  return true;
}

void WatchedConsole::Greet(Peer& p, WatchMode mode) {
  if (mode == WatchMode::kStatus) {
    if (g_statusSource) AppendStatus(p.out, g_statusSource());
    Flush(p);
    Close(p);
    return;
  }
  if (watcher_) {
    AppendAlreadyWatched(p.out);
    Flush(p);
    Close(p, "watch: refused a second watcher, " + PeerText(p.who) + ": node " +
                 std::to_string(node_) + " is already being watched");
    return;
  }
  watcher_ = &p;
  p.state = PeerState::kWatching;
  DoorLog("watch: the sysop's watcher connected, " + PeerText(p.who));
  if (!sent_) sent_ = std::make_unique<Frame>();
  *sent_ = FrameOf(TheScreen());
  AppendScreen(p.out, *sent_);
  Flush(p);
}

void WatchedConsole::Flush(Peer& p) {
  if (p.state == PeerState::kClosed) return;
  if (!SendSome(p.fd, p.out)) {
    // A watcher that left (Ctrl-], its terminal closed) is often found by
    // the next change sent before its end is read: that is a detach too.
    std::string_view why;
    if (&p == watcher_)
      why = PeerHasClosed(p.fd) ? "watch: the watcher detached"
                                : "watch: the watcher's connection broke";
    Close(p, why);
    return;
  }
  if (&p == watcher_ && p.out.size() > kWatchMaxUnsent)
    Close(p, "watch: the watcher was dropped: more than 256 KB of its screen unsent");
}

void WatchedConsole::Close(Peer& p, std::string_view why) {
  if (p.state == PeerState::kClosed) return;
  CloseSocket(p.fd);
  p.fd = -1;
  p.state = PeerState::kClosed;
  p.out.clear();
  if (&p == watcher_) watcher_ = nullptr;
  if (!why.empty()) DoorLog(why);
}

void WatchedConsole::Sweep() {
  std::erase_if(peers_, [](const auto& p) { return p->state == PeerState::kClosed; });
}

// The door's one watch, as above.
WatchedConsole g_watch;

}  // namespace

void SetWatchStatusSource(WatchStatusSource source) {
  g_statusSource = source;
}

void EnableWatch(bool on) {
  g_enabled = on;
}

void StartWatch(int node) {
  if (g_enabled) g_watch.Start(node);
}

void StartWatchAfterNextFlush(int node) {
  if (g_enabled) g_watch.AskStart(node);
}

void StartAskedWatch() {
  g_watch.StartAsked();
}

bool WatchListening() {
  return g_watch.Listening();
}

bool WatcherConnected() {
  return g_watch.Watched();
}

void EndWatch(std::string_view endLine) {
  g_watch.End(endLine);
}
