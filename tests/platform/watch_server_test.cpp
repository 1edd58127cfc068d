#include "platform/watch_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/door_log.h"
#include "platform/wait.h"
#include "support/platform_fixture.h"

namespace {

// Returns the bound descriptor, which the caller must close. Closing it leaves the name on disk,
// and that is how a stale socket comes about: the name exists, but a connect to it is refused.
int SocketAt(const char* name, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, name);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  if (listening) {
    EXPECT_EQ(listen(fd, 1), 0);
  }
  return fd;
}

// With lstat a symbolic link counts as itself, even if it leads nowhere.
bool Exists(const char* name) {
  struct stat st {};
  return lstat(name, &st) == 0;
}

// Lets a test tell whether a name still stands for the very file it put there, not just whether
// the name exists.
ino_t InodeOf(const char* name) {
  struct stat st {};
  EXPECT_EQ(lstat(name, &st), 0);
  return st.st_ino;
}

// Holds its own copy of the payload, since the reader moves on to the next frame.
struct Got {
  WatchFrameType type;
  std::string payload;
};

// A watcher's end of a connection to the door in the working directory.
class TestPeer {
 public:
  // The connect succeeds once the door listens, even before the door has accepted it, so
  // connected() does not yet mean that the door has served this peer.
  TestPeer() {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kWatchSocketName);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~TestPeer() { close(fd_); }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // MSG_NOSIGNAL makes a send to a connection the door has closed a failed check instead of a
  // SIGPIPE that would end the whole test run.
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void Hello(WatchMode mode) {
    std::string out;
    AppendWatcherHello(out, mode);
    Send(out);
  }
  // The frames that have arrived (the door runs in this process, so what
  // it sent is here already).
  std::vector<Got> Take() {
    std::vector<Got> frames;
    char buf[8192];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      // The door's close is noticed only here, so closed() stays false until a Take has read to
      // the end of the stream.
      if (n == 0) closed_ = true;
      if (n <= 0) break;
      // A recv may stop in the middle of a frame; reader_ outlives the call and completes that
      // frame from the bytes of the next one.
      for (ssize_t i = 0; i < n; ++i)
        if (reader_.Feed(static_cast<std::uint8_t>(buf[i])) == WatchFrameReader::Result::kFrame)
          frames.push_back({reader_.type(), std::string(PayloadText(reader_.payload()))});
    }
    return frames;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  WatchFrameReader reader_{WatchSide::kDoor};
};

// The span points into s, so s must outlive it unchanged.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool SameFrame(const Frame& a, const Frame& b) {
  return a.cells == b.cells && a.cursorX == b.cursorX && a.cursorY == b.cursorY &&
         a.cursorVisible == b.cursorVisible;
}

// The status test calls this again for the expected value, so it must return the same every time.
WatchStatus FixedStatus() {
  return {4, 33, CallerActivity::kWriting, 9, "Ann"};
}

class WatchTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Entered before any test starts the watch, because the socket's name is relative to the
    // working directory.
    in_ = std::make_unique<ScopedChdir>(dir.dir());
    EnableWatch(true);
    EnableDoorLog(true);
    SetWatchStatusSource(FixedStatus);
  }
  void TearDown() override {
    // Comes while the working directory is still the test's, so that the socket's relative name
    // still leads to it. In tests that ended the watch themselves this is a second call.
    EndWatch("end: test over");
    EnableWatch(false);
    EnableDoorLog(false);
    SetWatchStatusSource(nullptr);
    in_.reset();
    PlatformTest::TearDown();
  }
  // One wait of the door: it paints, then serves what the poll found.
  void Pump() { WaitForInput(0); }
  // A missing log file reads as empty text, so a test can look for a message without first knowing
  // whether anything was logged.
  std::string Log() const {
    return Exists(dir.Path(kDoorLogName).c_str()) ? dir.Read(kDoorLogName) : "";
  }
  // A watcher connected and past its first screen.
  std::unique_ptr<TestPeer> Watcher() {
    auto w = std::make_unique<TestPeer>();
    EXPECT_TRUE(w->connected());
    w->Hello(WatchMode::kWatch);
    Pump();
    // Takes the hello and the first screen out of the way, so that a test's next Take holds only
    // what came later.
    std::vector<Got> first = w->Take();
    EXPECT_EQ(first.size(), 2u);
    EXPECT_TRUE(WatcherConnected());
    return w;
  }

  // Declared before in_ and so destroyed after it: the directory object outlasts the change into
  // it.
  TempDir dir;
  std::unique_ptr<ScopedChdir> in_;
};

}  // namespace

TEST_F(WatchTest, ListensWithMode0600InFrontOfTheConsoleAndLeavesNoSocket) {
  // Under this umask a plain bind would leave the socket at 0755, so finding 0600 shows that the
  // door narrows the mode itself.
  umask(022);
  StartWatch(2);
  ASSERT_TRUE(WatchListening());
  EXPECT_EQ(ModeOf(kWatchSocketName), 0600u);
  EXPECT_NE(&TheConsoleBackend(), &console);
  EndWatch("end: quit");
  EXPECT_FALSE(Exists(kWatchSocketName));
  EXPECT_EQ(&TheConsoleBackend(), &console);
}

TEST_F(WatchTest, NothingListensUntilWatchingIsEnabled) {
  EnableWatch(false);
  StartWatch(2);
  EXPECT_FALSE(WatchListening());
  EXPECT_FALSE(Exists(kWatchSocketName));
}

TEST_F(WatchTest, AStaleSocketIsReplacedALiveOneOrAFileIsLeftAlone) {
  struct Case {
    const char* what;
    int (*make)();  // the fd to close at the end, or -1
    bool listens;
    const char* message;
  };
  // The comma in the stale case closes the descriptor and then yields -1, leaving a name with
  // nobody behind it. The live case returns its listening descriptor still open, so that it can
  // answer while StartWatch runs.
  Case cases[] = {
      {"stale", [] { return close(SocketAt(kWatchSocketName, false)), -1; }, true, nullptr},
      {"live", [] { return SocketAt(kWatchSocketName, true); }, false, "Another door answers"},
      {"a file",
       [] {
         FILE* f = std::fopen(kWatchSocketName, "w");
         std::fputs("keep", f);
         std::fclose(f);
         return -1;
       },
       false, "is not a socket"},
  };
  for (const Case& c : cases) {
    console.messages.clear();
    int keep = c.make();
    ino_t before = InodeOf(kWatchSocketName);
    StartWatch(2);
    EXPECT_EQ(WatchListening(), c.listens) << c.what;
    if (c.message) {
      ASSERT_EQ(console.messages.size(), 1u) << c.what;
      EXPECT_NE(console.messages[0].find(c.message), std::string::npos) << console.messages[0];
      EXPECT_NE(Log().find(c.message), std::string::npos) << c.what;
      EXPECT_EQ(&TheConsoleBackend(), &console) << c.what;
    } else {
      TestPeer probe;  // the stale one would refuse
      EXPECT_TRUE(probe.connected()) << c.what;
    }
    EndWatch("end: quit");
    // Only what this door made is removed.
    EXPECT_EQ(Exists(kWatchSocketName), !c.listens) << c.what;
    if (!c.listens) {
      EXPECT_EQ(InodeOf(kWatchSocketName), before) << c.what;
    }
    if (keep >= 0) close(keep);
    // Clears the name for the next case. Where the door listened, EndWatch has removed it already
    // and this call simply fails.
    unlink(kWatchSocketName);
  }
}

TEST_F(WatchTest, TheEndLeavesASocketThatIsNoLongerItsOwn) {
  StartWatch(2);
  ASSERT_TRUE(WatchListening());
  // From here the name belongs to a different socket than the one the door made, so EndWatch must
  // not go by the name alone.
  ASSERT_EQ(unlink(kWatchSocketName), 0);
  int other = SocketAt(kWatchSocketName, true);  // another door's now
  ino_t theirs = InodeOf(kWatchSocketName);
  EndWatch("end: quit");
  EXPECT_TRUE(Exists(kWatchSocketName));
  EXPECT_EQ(InodeOf(kWatchSocketName), theirs);
  close(other);
}

TEST_F(WatchTest, AWatcherGetsTheScreenThenOnlyWhatChangesAndTheEndLine) {
  // Written before the watch starts, so the first screen frame has to carry text that was already
  // there.
  ConWrite("before");
  StartWatch(7);
  TestPeer w;
  w.Hello(WatchMode::kWatch);
  Pump();
  std::vector<Got> got = w.Take();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].type, WatchFrameType::kDoorHello);
  EXPECT_EQ(ParseDoorHello(Bytes(got[0].payload))->node, 7);
  ASSERT_EQ(got[1].type, WatchFrameType::kScreen);
  Frame seen;
  ASSERT_TRUE(ApplyScreen(Bytes(got[1].payload), seen));
  EXPECT_TRUE(SameFrame(seen, FrameOf(TheScreen())));

  ConWrite(" and after");
  Pump();
  got = w.Take();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].type, WatchFrameType::kChanges);
  // The bound is 3 + 4 + 24 = 31 bytes for 10 written characters, far below a whole screen of
  // about 4 KB. A door that sent the full screen again would fail here.
  EXPECT_LT(got[0].payload.size(), 3 + 4 + 2 * 12u);
  // Applied on top of the frame kept from the first screen, since a changes frame holds only the
  // difference; the result must equal the whole current screen.
  ASSERT_TRUE(ApplyChanges(Bytes(got[0].payload), seen));
  EXPECT_TRUE(SameFrame(seen, FrameOf(TheScreen())));

  // Nothing changed: nothing sent, so the watcher is not woken.
  Pump();
  Pump();
  EXPECT_TRUE(w.Take().empty());

  ToneOn(800);
  Pump();
  got = w.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, WatchFrameType::kBells);
  EXPECT_EQ(console.bellsSounded, 1);  // the door's own console rang too

  // No Pump follows, so EndWatch itself has to send this change ahead of the end line.
  ConWrite("!");
  EndWatch("end: quit, 1 minute used, exit code 0");
  got = w.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, WatchFrameType::kChanges);  // the last screen first
  EXPECT_EQ(got[1].type, WatchFrameType::kEnd);
  EXPECT_EQ(got[1].payload, "end: quit, 1 minute used, exit code 0");
  EXPECT_TRUE(w.closed());
  EXPECT_NE(
      Log().find("watch: the sysop's watcher connected, user id " + std::to_string(geteuid())),
      std::string::npos)
      << Log();
}

TEST_F(WatchTest, TheWatchersKeysComeAfterTheLocalKeysAndExtendedKeysStayWhole) {
  StartWatch(1);
  auto w = Watcher();
  ConsoleBackend& keys = TheConsoleBackend();
  // The explicit length keeps the zero byte, which would otherwise end the text after the a.
  std::string typed("a\x00\x3b", 3);  // a, then F1
  std::string frames;
  AppendKeys(frames, Bytes(typed));
  w->Send(frames);
  console.Type("L");
  Pump();
  std::string read;
  // L is read first although it was typed last, then a and the zero byte. The text is now 3 long,
  // so M arrives locally; it would normally go ahead of the watcher's keys, but 0x3b must follow
  // its zero, and M comes last.
  while (keys.KeyWaiting()) {
    read += static_cast<char>(keys.ReadKey());
    // The sysop types on the real keyboard between F1's two bytes.
    if (read.size() == 3) console.Type("M");
  }
  EXPECT_EQ(read, std::string("La\x00\x3bM", 5));
  // With a watcher connected keys can still come, though the keyboard is gone.
  EXPECT_FALSE(keys.KeyboardGone());
}

TEST_F(WatchTest, ASecondWatcherIsToldAndAStatusIsAnsweredBothThenClosed) {
  StartWatch(4);
  auto first = Watcher();
  TestPeer second;
  second.Hello(WatchMode::kWatch);
  TestPeer status;
  status.Hello(WatchMode::kStatus);
  // One wait deals with both newcomers, while the first watcher keeps its place.
  Pump();
  std::vector<Got> got = second.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, WatchFrameType::kAlreadyWatched);
  EXPECT_TRUE(second.closed());
  got = status.Take();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[1].type, WatchFrameType::kStatus);
  std::optional<WatchStatus> s = ParseStatus(Bytes(got[1].payload));
  ASSERT_TRUE(s);
  EXPECT_EQ(WatchStatusText(*s), WatchStatusText(FixedStatus()));
  EXPECT_TRUE(status.closed());
  EXPECT_TRUE(WatcherConnected());
  EXPECT_NE(Log().find("node 4 is already being watched"), std::string::npos) << Log();
}

TEST_F(WatchTest, ABadFrameClosesThatConnectionOnly) {
  StartWatch(1);
  auto w = Watcher();
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string hello;
  AppendWatcherHello(hello, WatchMode::kWatch);
  // A frame is a type letter, a two-byte length with the high byte first, and the payload: k 00 01
  // x carries one key. The lengths given to std::string keep the zero bytes. The lone Z shows that
  // an unknown type is refused without waiting for a length.
  Case cases[] = {
      {"an unknown type", "Z"},
      {"keys before the hello", std::string("k\x00\x01x", 4)},
      {"another version", std::string("h\x00\x02\x02\x01", 5)},
      {"a hello too long", std::string("h\x00\x03\x01\x01\x01", 6)},
      {"a second hello", hello + hello},
  };
  for (const Case& c : cases) {
    TestPeer bad;
    bad.Send(c.bytes);
    Pump();
    bad.Take();
    EXPECT_TRUE(bad.closed()) << c.what;
    EXPECT_TRUE(WatcherConnected()) << c.what;
  }
  // The watcher's own bad frame ends its watch, logged.
  w->Send(hello);
  // Watcher() has already sent one hello on this connection, which makes this valid hello a bad
  // frame.
  Pump();
  w->Take();
  EXPECT_TRUE(w->closed());
  EXPECT_FALSE(WatcherConnected());
  EXPECT_NE(Log().find("watch: a bad frame from user id"), std::string::npos) << Log();
}

TEST_F(WatchTest, AWatcherThatLeavesOrSaysNothingIsLetGo) {
  StartWatch(1);
  auto w = Watcher();
  // Destroying the peer closes its socket, which the door finds out at its next wait.
  w.reset();  // the watcher's terminal went, or Ctrl-]
  Pump();
  EXPECT_FALSE(WatcherConnected());
  EXPECT_NE(Log().find("watch: the watcher detached"), std::string::npos) << Log();

  TestPeer mute;
  Pump();
  // The Pump before this let the door take the connection in. A silent peer is still kept at 4000
  // and gone at 4000 + 2000 = 6000, so the limit lies between the two.
  clock.Advance(4000);
  Pump();
  mute.Take();
  EXPECT_FALSE(mute.closed());
  clock.Advance(2000);
  Pump();
  mute.Take();
  EXPECT_TRUE(mute.closed());
}

// Ctrl-] while the screen changes: the door's next send finds the watcher
// gone before its read does, and it is still a detach, not a broken line.
TEST_F(WatchTest, AWatcherThatLeavesWhileTheScreenChangesDetached) {
  StartWatch(1);
  auto w = Watcher();
  w.reset();
  ConSetFore(12);
  ConClearWindow();
  Pump();
  EXPECT_FALSE(WatcherConnected());
  EXPECT_NE(Log().find("watch: the watcher detached"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("connection broke"), std::string::npos) << Log();
}

TEST_F(WatchTest, AWatcherThatTakesNothingIsDroppedOnceTooMuchIsUnsent) {
  StartWatch(1);
  auto w = Watcher();
  int small = 4096;
  setsockopt(w->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Every paint changes the whole screen; the watcher never reads.
  int paints = 0;
  for (; paints < 2000 && WatcherConnected(); ++paints) {
    // The colour runs from 1 to 15 and starts again (paint 14 gives 15, paint 15 gives 1), so no
    // two paints in a row share one and each Pump has a changed screen to send.
    ConSetFore(static_cast<std::uint8_t>(paints % 15 + 1));
    ConClearWindow();
    Pump();
  }
  // 400 screens of about 4 KB make 1.6 MB, which leaves room for the 256 KB bound and for what the
  // kernel's socket buffers hold besides.
  EXPECT_FALSE(WatcherConnected());
  // Far fewer than 2000 full screens (8 MB): the buffer never outgrew its bound.
  EXPECT_LT(paints, 400);
  EXPECT_NE(Log().find("watch: the watcher was dropped: more than 256 KB"), std::string::npos)
      << Log();
}

TEST_F(WatchTest, AnotherUsersConnectionIsClosedAtOnceAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  StartWatch(1);
  // Even with the socket's mode and the directory opened up, the peer's
  // user is what decides.
  ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(kWatchSocketName, 0666), 0);
  // Carries one byte from the child once it has connected and sent its hello, so that the parent's
  // Pump cannot come too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // The group is changed first, since after setuid the child would no longer have the right to
    // do it. Each failing step has its own exit code, and _exit keeps the child out of the rest of
    // the test and its TearDown.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    TestPeer other;
    if (!other.connected()) _exit(3);
    other.Hello(WatchMode::kWatch);
    char b = 1;
    if (write(ready[1], &b, 1) != 1) _exit(4);
    // Closed by the door without a word: no hello, only the end of the stream.
    pollfd p{other.fd(), POLLIN, 0};
    // The end of the stream also makes the descriptor readable, so the door's close wakes this
    // poll; 10 seconds without it count as a failure.
    if (poll(&p, 1, 10000) != 1) _exit(5);
    char c;
    // A byte received here would mean that the door had answered, which gives code 6.
    _exit(recv(other.fd(), &c, 1, 0) <= 0 ? 0 : 6);
  }
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  // Must come before waitpid, because the child sits in its poll until the door has closed the
  // connection.
  Pump();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(WatcherConnected());
  EXPECT_NE(Log().find("watch: refused a connection from user id 65534"), std::string::npos)
      << Log();
}

// A door whose waits are all brief (a spinner's frames) still answers a
// status request, in a few of them: its socket is offered every 200 ms of
// such waits, not in each.
TEST_F(WatchTest, BriefWaitsAnswerWithinAFewHundredMilliseconds) {
  StartWatch(6);
  WaitForInput(40);  // the first brief wait offers the socket; later ones skip it for a while
  TestPeer status;
  status.Hello(WatchMode::kStatus);
  std::int64_t start = clock.Ms();
  std::vector<Got> got;
  while (got.size() < 2 && clock.Ms() - start < 1000) {
    WaitForInput(40);
    std::vector<Got> more = status.Take();
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, WatchFrameType::kStatus);
  EXPECT_LE(clock.Ms() - start, 240);
}

// What the door must do unasked for its watchers ends a key wait's sleep:
// a connection that has said nothing yet, at its time; a screen the socket
// would not take yet, soon; with neither, nothing.
TEST_F(WatchTest, AKeyWaitWakesForTheWatchersOwnDeadlines) {
  StartWatch(1);
  ConsoleBackend& keys = TheConsoleBackend();
  EXPECT_EQ(keys.WakeMs(), -1);
  TestPeer mute;
  Pump();
  EXPECT_EQ(keys.WakeMs(), 5001);
  clock.Advance(3000);
  EXPECT_EQ(keys.WakeMs(), 2001);
  clock.Advance(2001);
  Pump();
  mute.Take();
  EXPECT_TRUE(mute.closed());
  EXPECT_EQ(keys.WakeMs(), -1);

  auto w = Watcher();
  int small = 4096;
  setsockopt(w->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Whole screens of another colour, which the watcher never reads.
  for (int paints = 0; paints < 400 && keys.WakeMs() < 0 && WatcherConnected(); ++paints) {
    ConSetFore(static_cast<std::uint8_t>(paints % 15 + 1));
    ConClearWindow();
    Pump();
  }
  EXPECT_EQ(keys.WakeMs(), 100) << "a screen left unsent waits for nothing";
}
