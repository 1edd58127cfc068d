#include "platform/fd_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/serial_line.h"
#include "platform/signals.h"
#include "support/fakes.h"

namespace {

// Everything the peer can read within timeoutMs of quiet.
std::string Drain(int fd, int timeoutMs = 200) {
  return ReadUntilQuiet(fd, timeoutMs);
}

void Send(int fd, const std::string& bytes) {
  // A failed ASSERT in a helper returns from the helper only; the test goes on.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    SimulateSignals(false, false);
  }
  void TearDown() override {
    if (line_) line_->Deinit();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    SimulateSignals(false, false);
  }
  FdLine& Open(bool telnet, int blockLimitMs = 60000) {
    FdLineOptions o;
    o.telnet = telnet;
    o.blockLimitMs = blockLimitMs;
    line_ = std::make_unique<FdLine>(fds_[0], fds_[0], o);
    return *line_;
  }
  void ClosePeer() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int peer() const { return fds_[1]; }

  int fds_[2] = {-1, -1};
  std::unique_ptr<FdLine> line_;
};

TEST_F(SocketLineTest, OutputIsGatheredUntilPush) {
  FdLine& line = Open(false);
  std::string expected;
  // 2890 bytes in all: 10 lines of 8, 90 of 9 and 200 of 10.
  for (int i = 0; i < 300; ++i) {
    std::string piece = "line " + std::to_string(i) + "\r\n";
    line.Write(piece);
    expected += piece;
  }
  EXPECT_EQ(Drain(peer(), 20), "");  // nothing left before the push
  EXPECT_EQ(line.Pending(), expected.size());
  line.Push();
  EXPECT_EQ(line.Pending(), 0u);
  EXPECT_EQ(Drain(peer()), expected);
}

TEST_F(SocketLineTest, LongOutputArrivesWholeAndInOrder) {
  FdLine& line = Open(false);
  std::string expected;
  // The alphabet repeats every 26 bytes and the pieces are 1000 long, which leaves 12 over. A lost
  // or swapped piece therefore shifts the letters and shows in the comparison.
  for (int i = 0; i < 200000; ++i) expected += static_cast<char>('A' + i % 26);
  std::string got;
  // The reading must go on beside the writing, because a writer blocks once the socket buffer is
  // full. Two seconds of silence end the thread, so a failure cannot hang the test.
  std::thread reader([&] {
    while (got.size() < expected.size()) {
      std::string more = Drain(peer(), 2000);
      if (more.empty()) break;
      got += more;
    }
  });
  for (std::size_t i = 0; i < expected.size(); i += 1000) line.Write(expected.substr(i, 1000));
  line.FlushOut();
  // Only after the join may this thread look at got.
  reader.join();
  EXPECT_TRUE(line.Carrier());
  EXPECT_EQ(got, expected);
}

// Send is Write and Push in one: after what is gathered, in order, IAC
// doubled on telnet; what the socket would not take stays gathered.
TEST_F(SocketLineTest, SendGoesAfterWhatIsGatheredAndKeepsWhatWouldNotGo) {
  FdLine& raw = Open(false);
  raw.Send("one");
  raw.Write("two ");
  raw.Send("three");
  EXPECT_EQ(raw.Pending(), 0u);
  EXPECT_EQ(Drain(peer()), "onetwo three");

  FdLine& telnet = Open(true);
  telnet.Send("a\xff");
  EXPECT_EQ(Drain(peer()), "a\xff\xff");

  int small = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  FdLine& full = Open(false, 300);
  std::string big(1 << 20, 'x');
  full.Send(big);  // the peer reads nothing: the push gives up after its bound
  EXPECT_FALSE(full.Carrier());
}

// A line the door has lost wakes no wait, so it asks to be looked at at once.
TEST_F(SocketLineTest, ALostLineAsksToBeLookedAtAtOnce) {
  FdLine& line = Open(false);
  EXPECT_EQ(line.RecheckMs(), -1);
  ClosePeer();
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(line.RecheckMs(), 0);
  EXPECT_EQ(line.PollFd(), -1);
}

TEST_F(SocketLineTest, TelnetDoublesIacOutAndFiltersIn) {
  FdLine& line = Open(true);
  // The literal is split because "\xffb" would be read as one long hex escape.
  line.Write(
      "a\xff"
      "b");
  line.Push();
  EXPECT_EQ(Drain(peer()),
            "a\xff\xff"
            "b");

  // Nine bytes become four: FF FD 01 is a telnet option request and vanishes, FF FF becomes one
  // FF, and the NUL after CR is dropped. The length is given because the literal ends in a NUL
  // that has to be sent.
  Send(peer(), std::string("\xff\xfd\x01x\xff\xffy\r\0", 9));
  std::string got;
  // CharReady may say no after a read that held only telnet commands, so the loop tries up to 50
  // times.
  for (int i = 0; i < 50 && got.size() < 4; ++i) {
    if (line.CharReady()) got += static_cast<char>(line.ReadChar());
  }
  EXPECT_EQ(got, "x\xffy\r");
  EXPECT_FALSE(line.CharReady());
  EXPECT_TRUE(line.Carrier());
}

// Keys that came before the first output are dropped when it goes; keys
// after it are kept. Fill has read some of them already, and a flood larger
// than the line's buffer goes too.
TEST_F(SocketLineTest, InputBeforeTheFirstOutputIsDroppedAtItsPush) {
  FdLine& line = Open(false);
  line.DropInputBeforeFirstOutput();
  Send(peer(), "d\r");
  EXPECT_TRUE(line.Carrier());  // reads "d\r" into the line's buffer
  Send(peer(), std::string(5000, 'x'));
  line.Push();  // nothing to send yet: nothing dropped yet
  EXPECT_TRUE(line.CharReady());
  line.Write("menu");
  line.Push();
  EXPECT_EQ(Drain(peer()), "menu");
  EXPECT_FALSE(line.CharReady());
  Send(peer(), "q");
  std::string got;
  for (int i = 0; i < 50 && got.empty(); ++i)
    if (line.CharReady()) got += static_cast<char>(line.ReadChar());
  EXPECT_EQ(got, "q");
  // Only the first output drops anything.
  Send(peer(), "k");
  line.Write("more");
  line.Push();
  EXPECT_TRUE(line.CharReady());
  EXPECT_EQ(line.ReadChar(), 'k');
}

TEST_F(SocketLineTest, TelnetStaysInStepAcrossTheDrop) {
  FdLine& line = Open(true);
  line.DropInputBeforeFirstOutput();
  // Enter, and a window-size subnegotiation cut off in the middle.
  Send(peer(), std::string("\r\0\xff\xfd\x01\xff\xfa\x1f\x00", 9));
  line.Write("menu");
  line.Push();
  EXPECT_EQ(Drain(peer()), "menu");
  Send(peer(), std::string("\x50\x00\x19\xff\xf0q", 6));  // its end, then a key
  std::string got;
  for (int i = 0; i < 50 && got.empty(); ++i)
    if (line.CharReady()) got += static_cast<char>(line.ReadChar());
  EXPECT_EQ(got, "q");
}

TEST_F(SocketLineTest, RawLineKeepsEveryByte) {
  FdLine& line = Open(false);
  Send(peer(), std::string("\xff\r\0", 3));
  std::string got;
  while (line.CharReady()) got += static_cast<char>(line.ReadChar());
  EXPECT_EQ(got, std::string("\xff\r\0", 3));
  line.Write("\xff");
  line.Push();
  EXPECT_EQ(Drain(peer()), "\xff");
}

TEST_F(SocketLineTest, ReadCharWithNothingWaitingIsZero) {
  FdLine& line = Open(false);
  EXPECT_FALSE(line.CharReady());
  EXPECT_EQ(line.ReadChar(), 0);
}

TEST_F(SocketLineTest, PeerCloseDropsCarrierAndReadsAsReady) {
  FdLine& line = Open(true);
  EXPECT_TRUE(line.Carrier());
  EXPECT_EQ(line.PollFd(), fds_[0]);
  ClosePeer();
  EXPECT_TRUE(line.CharReady());  // so a poller notices the hang-up
  EXPECT_FALSE(line.Carrier());
  // poll skips negative descriptors, so a lost line no longer wakes a poller again and again.
  EXPECT_EQ(line.PollFd(), -1);
  line.Write("more");  // dropped, never blocks or raises SIGPIPE
  line.Push();
  line.FlushOut();
  EXPECT_EQ(line.Pending(), 0u);
}

TEST_F(SocketLineTest, TypedAheadBytesThenCloseStillLoseCarrier) {
  FdLine& line = Open(false);
  Send(peer(), "Q");
  ClosePeer();
  // The unread Q lies in front of the end of the stream. A check that only peeked at the next byte
  // would see the Q and take the caller to be there still.
  EXPECT_FALSE(line.Carrier());
}

TEST_F(SocketLineTest, WriteToClosedPeerDropsCarrier) {
  FdLine& line = Open(false);
  shutdown(peer(), SHUT_RD);  // the caller's side stops taking bytes ...
  ClosePeer();                // ... and is gone
  line.Write(std::string(1000, 'x'));
  line.Push();
  EXPECT_FALSE(line.Carrier());
}

TEST_F(SocketLineTest, CallerWhoStopsReadingIsLostAfterTheBound) {
  // A small send buffer fills at once; the loop offers up to 100 times 16384 bytes, far more than
  // it holds.
  int small = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  FdLine& line = Open(false, 300);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && line.Carrier(); ++i) line.Write(std::string(16384, 'x'));
  line.Push();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(line.Carrier());
  // The limit is 300 ms; five seconds leaves room for a slow machine and still catches a line that
  // waits without end.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(SocketLineTest, HangupSignalDropsCarrier) {
  FdLine& line = Open(false);
  SimulateSignals(true, false);
  EXPECT_FALSE(line.Carrier());
  EXPECT_TRUE(line.CharReady());
}

TEST_F(SocketLineTest, LowerDtrHangsTheCallerUp) {
  FdLine& line = Open(true);
  line.LowerDtr();
  EXPECT_FALSE(line.Carrier());
  char b;
  // The line is not released yet, so the end of the stream comes from LowerDtr. Without it this
  // read would block.
  EXPECT_EQ(read(peer(), &b, 1), 0);  // the caller's side sees the end
}

TEST_F(SocketLineTest, PurgeDiscardsGatheredOutput) {
  FdLine& line = Open(false);
  line.Write("never sent");
  line.PurgeOut();
  line.Push();
  EXPECT_EQ(Drain(peer(), 20), "");
  EXPECT_TRUE(line.Carrier());
}

TEST(StreamLine, PipeEndOfFileDropsCarrierAndFlagsStayAsFound) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Status flags belong to the open file description, which duplicated descriptors share.
  // O_NONBLOCK set here would change the BBS's side as well.
  int flagsBefore = fcntl(out[1], F_GETFL);
  std::unique_ptr<FdLine> line = OpenStreamLine(in[0], out[1], FdLineOptions{});
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->HasOwnDescriptions());
  EXPECT_EQ(fcntl(out[1], F_GETFL), flagsBefore);  // the BBS's description is left alone
  Send(in[1], "k");
  EXPECT_TRUE(line->Carrier());
  ASSERT_TRUE(line->CharReady());
  EXPECT_EQ(line->ReadChar(), 'k');
  line->Write("hi");
  line->FlushOut();
  EXPECT_EQ(Drain(out[0]), "hi");
  // With the only writing end closed, the line reads end of file, which is how a pipe tells that
  // the caller is gone.
  close(in[1]);
  EXPECT_FALSE(line->Carrier());
  line->Deinit();
  EXPECT_EQ(fcntl(out[1], F_GETFL), flagsBefore);
  for (int fd : {in[0], out[0], out[1]}) close(fd);
}

// The descriptors handed over are shared with the BBS: the line never changes
// their flags, yet a caller who stops reading cannot hang it. Both ways: a
// description of the line's own, and the shared blocking one waited on with
// poll (as where /proc is missing).
TEST(StreamLine, SharedDescriptorsAreNeverChangedAndAStalledReaderIsBounded) {
  for (bool own : {true, false}) {
    for (bool terminal : {false, true}) {
      SCOPED_TRACE(testing::Message() << (own ? "own description" : "shared, polled") << ", "
                                      << (terminal ? "terminal" : "pipe"));
      int inFd = -1, outFd = -1, far = -1, farIn = -1;
      if (terminal) {
        ASSERT_EQ(openpty(&far, &inFd, nullptr, nullptr, nullptr), 0);
        // A terminal is one descriptor for both ways, and far is then its master side. farIn stays
        // -1.
        outFd = inFd;
      } else {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        inFd = in[0];
        farIn = in[1];
        outFd = out[1];
        far = out[0];
      }
      int inFlags = fcntl(inFd, F_GETFL), outFlags = fcntl(outFd, F_GETFL);
      FdLineOptions options;
      // False makes the line use the handed descriptors as they are, which block, so it has to ask
      // poll before it writes.
      options.ownDescription = own;
      options.blockLimitMs = 300;
      std::unique_ptr<FdLine> line = OpenStreamLine(inFd, outFd, options);
      ASSERT_TRUE(line);
      EXPECT_EQ(line->HasOwnDescriptions(), own);

      line->Write("hello");
      line->Push();
      EXPECT_EQ(Drain(far, 100), "hello");
      // Nobody reads any more: the push gives up after the bound, the line is lost.
      auto start = std::chrono::steady_clock::now();
      // Up to 1 MiB, well past what a pipe or terminal holds by default, so a write is sure to
      // stall.
      for (int i = 0; i < 64 && line->Carrier(); ++i) {
        line->Write(std::string(16384, 'x'));
        line->Push();
      }
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(line->Carrier());
      EXPECT_LT(took, std::chrono::seconds(5));
      EXPECT_EQ(fcntl(inFd, F_GETFL), inFlags);
      EXPECT_EQ(fcntl(outFd, F_GETFL), outFlags);
      line->Deinit();
      line.reset();
      // Checked again after the release, which must not leave the flags changed either.
      EXPECT_EQ(fcntl(inFd, F_GETFL), inFlags);
      EXPECT_EQ(fcntl(outFd, F_GETFL), outFlags);
      for (int fd : {inFd, outFd, far, farIn})
        if (fd >= 0 && (fd != outFd || outFd != inFd)) close(fd);
    }
  }
}

TEST(StreamLine, TerminalIsRawForTheCallAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The test means something only if the terminal echoes to begin with, as a new one does by
  // default.
  ASSERT_TRUE(before.c_lflag & ECHO);
  std::unique_ptr<FdLine> line = OpenStreamLine(slave, slave, FdLineOptions{});
  ASSERT_TRUE(line);
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON));
  EXPECT_FALSE(during.c_oflag & OPOST);

  Send(master, "\r");
  // A byte written to the master may take a moment to reach the slave, so a second look follows
  // after 50 ms.
  ASSERT_TRUE(line->CharReady() || (usleep(50000), line->CharReady()));
  EXPECT_EQ(line->ReadChar(), '\r');  // not turned into LF
  line->Write("a\r\n");
  line->FlushOut();
  EXPECT_EQ(Drain(master), "a\r\n");  // no echo, no added CR

  line->Deinit();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(slave);
  close(master);
}

TEST(SerialLine, PseudoTerminalCarriesTheCallUntilItHangsUp) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  std::unique_ptr<CommLine> line = OpenSerialDevice(name, 49664);
  ASSERT_TRUE(line);
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(during.c_cflag & (PARENB | CSTOPB | HUPCL));
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));

  EXPECT_TRUE(line->Carrier());  // no modem lines to report
  // ... so no carrier to read now and then: a hang-up wakes the waits.
  EXPECT_EQ(line->RecheckMs(), -1);
  Send(master, "z\xff");
  std::string got;
  for (int i = 0; i < 40 && got.size() < 2; ++i) {
    if (line->CharReady()) {
      got += static_cast<char>(line->ReadChar());
    } else {
      usleep(10000);
    }
  }
  EXPECT_EQ(got, "z\xff");
  line->Write("hello\xff");
  line->FlushOut();
  EXPECT_EQ(Drain(master), "hello\xff");

  close(master);
  EXPECT_FALSE(line->Carrier());
  EXPECT_TRUE(line->CharReady());
  line->Deinit();
  close(slave);
}

TEST(SerialLine, ReleasePutsBackTheSettingsWithoutHupcl) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  // HUPCL and 9600 are set beforehand so that the two can be told apart after the release: the
  // speed must come back, the flag must not.
  before.c_cflag |= HUPCL;
  cfsetospeed(&before, B9600);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  std::unique_ptr<CommLine> line = OpenSerialDevice(name, 19200);
  ASSERT_TRUE(line);
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B19200));
  line->Deinit();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_FALSE(after.c_cflag & HUPCL);  // releasing the port never drops DTR
  close(slave);
  close(master);
}

TEST(SerialLine, MissingDeviceDoesNotOpen) {
  EXPECT_FALSE(OpenSerialDevice("/nonexistent/ttyS9", 19200));
  // This one exists and opens, but has no terminal settings to work with.
  EXPECT_FALSE(OpenSerialDevice("/dev/null", 19200));  // no terminal
}

TEST(SerialLine, LowerDtrEndsTheCall) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::unique_ptr<CommLine> line = OpenSerialDevice(name, 2400);
  ASSERT_TRUE(line);
  line->LowerDtr();
  // The master is still open, so the line itself must remember that the call was ended.
  EXPECT_FALSE(line->Carrier());
  line->Deinit();
  close(slave);
  close(master);
}

}  // namespace
