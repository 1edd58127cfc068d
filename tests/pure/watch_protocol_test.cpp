/*
 * Checks the framed byte protocol between a door and a watcher: building frames, reading them back
 * byte by byte, and refusing bad ones. Append functions add a frame to a string, a
 * WatchFrameReader for the sending side turns bytes into type and payload, and Parse or Apply
 * functions give the payload its meaning. FeedAll and Replay join these steps for the tests.
 * Errors are caught at two levels: a wrong type or length stops the reader for good, while a
 * payload with bad contents is refused by its parser.
 */
#include "pure/watch_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReadFrame {
  WatchFrameType type;
  std::string payload;
};

// The span refers to the string's own bytes, so the string must live as long as the span is used.
// A temporary is fine inside a single call expression, which is how the tests use it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds bytes to a reader; the frames read, and whether it stopped at a bad one.
struct Fed {
  std::vector<ReadFrame> frames;
  bool bad = false;
  std::size_t badAt = 0;
};
// The reader is passed by reference and keeps a half-read frame between calls, so a stream can be
// fed in parts. Reading stops at the first bad byte, and badAt counts from the start of this
// call's bytes.
Fed FeedAll(WatchFrameReader& reader, const std::string& bytes) {
  Fed fed;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto r = reader.Feed(static_cast<std::uint8_t>(bytes[i]));
    // The payload is copied out at once, before the next Feed moves the reader on to another
    // frame.
    if (r == WatchFrameReader::Result::kFrame)
      fed.frames.push_back({reader.type(), std::string(PayloadText(reader.payload()))});
    if (r == WatchFrameReader::Result::kBad) {
      fed.bad = true;
      fed.badAt = i;
      return fed;
    }
  }
  return fed;
}

Frame Blank() {
  Frame f;
  for (Cell& c : f.cells) c = Cell{' ', 0x07};
  return f;
}

std::string Changes(const Frame& prev, const Frame& next) {
  std::string out;
  AppendChanges(out, prev, next);
  return out;
}

// prev brought to what the frames in bytes say, through a door-side reader.
Frame Replay(Frame prev, const std::string& bytes) {
  WatchFrameReader reader(WatchSide::kDoor);
  Fed fed = FeedAll(reader, bytes);
  EXPECT_FALSE(fed.bad);
  for (const ReadFrame& f : fed.frames) {
    if (f.type == WatchFrameType::kScreen) {
      EXPECT_TRUE(ApplyScreen(Bytes(f.payload), prev));
    } else if (f.type == WatchFrameType::kChanges) {
      EXPECT_TRUE(ApplyChanges(Bytes(f.payload), prev));
    }
  }
  return prev;
}

bool SameFrame(const Frame& a, const Frame& b) {
  return a.cells == b.cells && a.cursorX == b.cursorX && a.cursorY == b.cursorY &&
         a.cursorVisible == b.cursorVisible;
}

}  // namespace

TEST(WatchProtocol, WriterFramesAreTypeLengthPayload) {
  // The strings spell out the header: a type letter, then the payload length in two bytes, high
  // byte first. Node 258 is 01 02 after version byte 1, so the length is 3.
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  };
  // Runs one Append function on an empty string, so that a case can hold its bytes as a plain
  // value.
  auto make = [](auto fn) {
    std::string out;
    fn(out);
    return out;
  };
  const std::uint8_t keys[] = {'a', 0, 46};
  // A bell count above 255 is capped at ff, not wrapped round. In the status frame -3 is ff fd,
  // activity takes one byte, 70000 is 00 01 11 70 and the name fills the rest: 2 + 2 + 1 + 4 + 3 =
  // 12 bytes.
  Case cases[] = {
      {"door hello, node 258", make([](std::string& o) { AppendDoorHello(o, 258); }),
       std::string("H\x00\x03\x01\x01\x02", 6)},
      {"watcher hello, watch",
       make([](std::string& o) { AppendWatcherHello(o, WatchMode::kWatch); }),
       std::string("h\x00\x02\x01\x01", 5)},
      {"watcher hello, status",
       make([](std::string& o) { AppendWatcherHello(o, WatchMode::kStatus); }),
       std::string("h\x00\x02\x01\x02", 5)},
      {"bells", make([](std::string& o) { AppendBells(o, 3); }), std::string("B\x00\x01\x03", 4)},
      {"bells beyond a byte", make([](std::string& o) { AppendBells(o, 1000); }),
       std::string("B\x00\x01\xff", 4)},
      {"already watched", make([](std::string& o) { AppendAlreadyWatched(o); }),
       std::string("A\x00\x00", 3)},
      {"end line", make([](std::string& o) { AppendEnd(o, "end: quit"); }),
       std::string("E\x00\x09", 3) + "end: quit"},
      {"keys", make([&](std::string& o) { AppendKeys(o, keys); }),
       std::string("k\x00\x03"
                   "a\x00\x2e",
                   6)},
      {"status", make([](std::string& o) {
         AppendStatus(o, {2, -3, CallerActivity::kChat, 70000, "Ann"});
       }),
       std::string("T\x00\x0c\x00\x02\xff\xfd\x03\x00\x01\x11\x70"
                   "Ann",
                   15)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, c.want) << c.what;
}

TEST(WatchProtocol, LongKeyRunsSplitWithoutParting0FromItsScanCode) {
  // Filling the frame to its limit would put the 0 in the first frame and the scan code in the
  // second. The first must stay one byte short instead, so that a receiver finds both halves
  // together.
  std::vector<std::uint8_t> keys(kMaxKeyBytes - 1, 'x');
  keys.push_back(0);
  keys.push_back(59);  // F1 straddles the frame limit
  std::string out;
  AppendKeys(out, keys);
  WatchFrameReader reader(WatchSide::kWatcher);
  Fed fed = FeedAll(reader, out);
  ASSERT_FALSE(fed.bad);
  ASSERT_EQ(fed.frames.size(), 2u);
  EXPECT_EQ(fed.frames[0].payload, std::string(kMaxKeyBytes - 1, 'x'));
  EXPECT_EQ(fed.frames[1].payload, std::string("\x00\x3b", 2));
}

TEST(WatchProtocol, EveryFrameReadsBackWhateverTheSplit) {
  // The first and last cell and the cursor in the far corner test the ends of the ranges in a
  // screen payload.
  Frame screen = Blank();
  screen.cells[0] = {'Q', 0x1e};
  screen.cells[kScreenCells - 1] = {0xfa, 0x53};
  screen.cursorX = 80;
  screen.cursorY = 25;
  screen.cursorVisible = false;
  Frame changed = screen;
  // Cell 100 is column 21 of row 2. The changed frame differs from the screen by this cell and the
  // cursor column, so it should go out as kChanges, which is checked further down.
  changed.cells[100] = {'x', 0x0c};
  changed.cursorX = 21;

  std::string stream;
  AppendDoorHello(stream, 7);
  AppendScreen(stream, screen);
  AppendChanges(stream, screen, changed);
  AppendBells(stream, 2);
  AppendStatus(stream, {7, 45, CallerActivity::kWriting, 12, "Caller \xe9"});
  AppendAlreadyWatched(stream);
  AppendEnd(stream, "end: quit, 1 minute used, exit code 0");

  WatchFrameReader whole(WatchSide::kDoor);
  Fed all = FeedAll(whole, stream);
  ASSERT_FALSE(all.bad);
  ASSERT_EQ(all.frames.size(), 7u);

  // The stream cut at every byte into two reads reads the same frames: the
  // reader keeps no more than its state between bytes.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    WatchFrameReader reader(WatchSide::kDoor);
    Fed a = FeedAll(reader, stream.substr(0, cut));
    Fed b = FeedAll(reader, stream.substr(cut));
    ASSERT_FALSE(a.bad || b.bad) << cut;
    // A frame finished in the second read belongs after those of the first, so the joined list can
    // be compared with the uncut one by index.
    a.frames.insert(a.frames.end(), b.frames.begin(), b.frames.end());
    ASSERT_EQ(a.frames.size(), all.frames.size()) << cut;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
      EXPECT_EQ(a.frames[i].type, all.frames[i].type) << cut;
      EXPECT_EQ(a.frames[i].payload, all.frames[i].payload) << cut;
    }
  }

  EXPECT_EQ(ParseDoorHello(Bytes(all.frames[0].payload))->node, 7);
  Frame got = Blank();
  // Both frames are applied to the same picture in stream order, as the changes hold good only on
  // top of that screen.
  ASSERT_TRUE(ApplyScreen(Bytes(all.frames[1].payload), got));
  EXPECT_TRUE(SameFrame(got, screen));
  ASSERT_EQ(all.frames[2].type, WatchFrameType::kChanges);
  ASSERT_TRUE(ApplyChanges(Bytes(all.frames[2].payload), got));
  EXPECT_TRUE(SameFrame(got, changed));
  EXPECT_EQ(ParseBells(Bytes(all.frames[3].payload)), 2);
  auto status = ParseStatus(Bytes(all.frames[4].payload));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->node, 7);
  EXPECT_EQ(status->minutesLeft, 45);
  EXPECT_EQ(status->activity, CallerActivity::kWriting);
  EXPECT_EQ(status->idleSeconds, 12u);
  EXPECT_EQ(status->name, "Caller \xe9");
  EXPECT_EQ(all.frames[5].type, WatchFrameType::kAlreadyWatched);
  EXPECT_EQ(all.frames[6].payload, "end: quit, 1 minute used, exit code 0");
}

TEST(WatchProtocol, ChangesCarryOnlyWhatChangedAndReplayExactly) {
  Frame prev = Blank();
  struct Case {
    const char* what;
    std::vector<int> cells;  // indexes changed
    bool moveCursor;
    std::size_t maxBytes;  // the frame's size at most (0: nothing at all)
  };
  // Every third cell makes 667 changed cells. Their runs take 4002 bytes, whether joined or apart,
  // and the cursor adds 3, which is more than the 4003 bytes of a whole screen, so a screen is the
  // smaller choice.
  std::vector<int> scattered;
  for (int i = 0; i < static_cast<int>(kScreenCells); i += 3) scattered.push_back(i);
  std::vector<int> everything(kScreenCells);
  for (int i = 0; i < static_cast<int>(kScreenCells); ++i) everything[i] = i;
  // A run costs 4 bytes plus 2 for each cell. Cells 10 and 13 take 4 + 4 * 2 = 12 bytes as one run
  // and 2 * (4 + 2) = 12 as two, so joining costs nothing. Cells 10 and 14 would take 14 bytes
  // joined but 12 apart.
  Case cases[] = {
      {"nothing", {}, false, 0},
      {"the cursor alone", {}, true, kFrameHeader + 3},
      {"one cell", {500}, false, kFrameHeader + 3 + 4 + 2},
      {"a short gap kept in one run", {10, 13}, false, kFrameHeader + 3 + 4 + 4 * 2},
      {"a longer gap makes two runs", {10, 14}, false, kFrameHeader + 3 + 2 * (4 + 2)},
      {"the last cell", {static_cast<int>(kScreenCells) - 1}, false, kFrameHeader + 3 + 4 + 2},
      {"every third cell: no bigger than a screen", scattered, false,
       kFrameHeader + kScreenPayload},
      {"everything: a screen", everything, true, kFrameHeader + kScreenPayload},
  };
  for (const Case& c : cases) {
    Frame next = prev;
    for (int i : c.cells) next.cells[i] = {static_cast<std::uint8_t>('a' + i % 26), 0x1f};
    if (c.moveCursor) next.cursorX = 40;
    // Size and effect are checked separately: the bytes must stay within the bound, and applying
    // them to prev must give exactly next.
    std::string bytes = Changes(prev, next);
    if (c.maxBytes == 0) {
      EXPECT_TRUE(bytes.empty()) << c.what;
      continue;
    }
    EXPECT_LE(bytes.size(), c.maxBytes) << c.what;
    EXPECT_TRUE(SameFrame(Replay(prev, bytes), next)) << c.what;
  }
}

TEST(WatchProtocol, BadFramesBreakTheStreamAtTheByteThatShowsIt) {
  std::string hello;
  AppendDoorHello(hello, 1);
  struct Case {
    const char* what;
    WatchSide from;
    std::string bytes;
    std::size_t badAt;
  };
  // The side names the sender whose frames the reader accepts, so a hello from the wrong side
  // fails at its type byte, index 0. A bad length shows at index 2, before a single payload byte
  // is read. The screen length 0f a4 is 4004, one more than 2000 cells of two bytes and the
  // cursor's three.
  Case cases[] = {
      {"unknown type", WatchSide::kWatcher, "Z", 0},
      {"a door's frame from a watcher", WatchSide::kWatcher, hello, 0},
      {"a watcher's frame from a door", WatchSide::kDoor, std::string("k\x00\x01x", 4), 0},
      {"a screen one byte too long", WatchSide::kDoor, std::string("S\x0f\xa4", 3), 2},
      {"keys past the bound", WatchSide::kWatcher, std::string("k\x00\x41", 3), 2},
      {"no keys at all", WatchSide::kWatcher, std::string("k\x00\x00", 3), 2},
      {"a hello too short", WatchSide::kWatcher, std::string("h\x00\x01", 3), 2},
      {"a longest-possible length", WatchSide::kDoor, std::string("E\xff\xff", 3), 2},
  };
  for (const Case& c : cases) {
    WatchFrameReader reader(c.from);
    Fed fed = FeedAll(reader, c.bytes);
    ASSERT_TRUE(fed.bad) << c.what;
    EXPECT_EQ(fed.badAt, c.badAt) << c.what;
    // Broken for good: not even a good hello reads after it.
    std::string good;
    AppendWatcherHello(good, WatchMode::kWatch);
    EXPECT_TRUE(FeedAll(reader, good).bad) << c.what;
  }
}

TEST(WatchProtocol, PayloadsThatDoNotParseChangeNothing) {
  auto p = [](std::string s) { return s; };
  EXPECT_FALSE(ParseDoorHello(Bytes(p(std::string("\x02\x00\x01", 3)))));  // version 2
  EXPECT_FALSE(ParseWatcherHello(Bytes(p(std::string("\x02\x01", 2)))));
  EXPECT_FALSE(ParseWatcherHello(Bytes(p(std::string("\x01\x03", 2)))));  // no such mode
  EXPECT_FALSE(ParseBells(Bytes(p(std::string("\x00", 1)))));
  // Activity 9 is not a known one. The rest of the payload has the right shape, with an empty
  // name.
  EXPECT_FALSE(ParseStatus(Bytes(p(std::string("\x00\x01\x00\x05\x09\x00\x00\x00\x00", 9)))));

  // Column 1, row 1, cursor shown: a valid start, so that in the cases using it the fault lies in
  // the run that follows.
  const std::string cursor("\x01\x01\x01", 3);
  struct Case {
    const char* what;
    std::string payload;
  };
  // A run gives its first cell and its count in two bytes apiece, then character and colour for
  // each cell. 07 cf is 1999, the last cell, so a count of 2 runs off the screen.
  Case bad[] = {
      {"cursor column 0", std::string("\x00\x01\x01", 3)},
      {"cursor row 26", std::string("\x01\x1a\x01", 3)},
      {"cursor shown as 2", std::string("\x01\x01\x02", 3)},
      {"a run past the last cell", cursor + std::string("\x07\xcf\x00\x02"
                                                        "a\x07"
                                                        "b\x07",
                                                        8)},
      {"a run of no cells", cursor + std::string("\x00\x00\x00\x00", 4)},
      {"a run cut short", cursor + std::string("\x00\x00\x00\x02"
                                               "a\x07"
                                               "b",
                                               7)},
      {"half a run header", cursor + std::string("\x00\x00", 2)},
  };
  // A run that is cut short still holds a complete first cell. The frame must be untouched even
  // so, which means that the payload has to be checked to its end before any cell is changed.
  for (const Case& c : bad) {
    Frame f = Blank();
    f.cells[0] = {'k', 0x07};
    Frame before = f;
    EXPECT_FALSE(ApplyChanges(Bytes(c.payload), f)) << c.what;
    EXPECT_TRUE(SameFrame(f, before)) << c.what;
  }
  Frame f = Blank();
  std::string screen(kScreenPayload, '\x07');
  // The cursor bytes follow the two bytes per cell, so this index is the cursor's column.
  screen[kScreenCells * 2] = 81;  // column 81
  EXPECT_FALSE(ApplyScreen(Bytes(screen), f));
  EXPECT_TRUE(SameFrame(f, Blank()));
}

TEST(WatchProtocol, StatusTextForTheNodeList) {
  struct Case {
    WatchStatus status;
    const char* want;
  };
  // In the second case the ESC is dropped, which leaves [2J as plain text, and byte 84 of code
  // page 437 becomes its UTF-8 form c3 a4. 185 seconds are written as 3 min 5 s. One minute takes
  // the singular, zero the plural, and an empty name leaves its place empty.
  Case cases[] = {
      {{1, 57, CallerActivity::kMenu, 12, "Ann Caller"},
       "node 1: Ann Caller, 57 minutes left, at the menu, last key 12 s ago"},
      {{12, 1, CallerActivity::kWriting, 185, "Bo\x1b[2J\x84rn"},
       "node 12: Bo[2J\xc3\xa4rn, 1 minute left, writing a one-liner, last key 3 min 5 s ago"},
      {{3, 0, CallerActivity::kChat, 0, ""},
       "node 3: , 0 minutes left, in chat with the sysop, last key 0 s ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(WatchStatusText(c.status), c.want);
}
