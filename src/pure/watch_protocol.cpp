/*
 * Writes watch frames into a string, takes such frames in again a byte at a time, and turns their
 * payloads into checked values. A writer puts type and length down first, so the payload's size is
 * known before its bytes follow. The reader looks the type up in kBounds, holds the length to that
 * entry and collects the payload, which then goes to the parser for its type. Writer and parser of
 * a type share one byte layout and must change together.
 */
#include "pure/watch_protocol.h"

#include <algorithm>

#include "pure/cp437.h"

namespace {

constexpr int kCols = ScreenModel::kCols;
constexpr int kRows = ScreenModel::kRows;
// A run of changed cells: its first cell's index and its length, two bytes each.
constexpr std::size_t kRunHeader = 4;
// Unchanged cells between two runs cost less sent as cells than as a new
// run's header (two cells' worth) up to this many.
constexpr int kLongestGapKept = 2;

// The reader stores a payload without checking its buffer's size, so no max may exceed
// kMaxWatchPayload. The largest is the screen's: 80 * 25 * 2 + 3 = 4003.
struct Bounds {
  WatchFrameType type;
  WatchSide from;
  std::size_t min, max;
};
// The one table of the frame types: who sends each and how long it may be.
constexpr Bounds kBounds[] = {
    {WatchFrameType::kDoorHello, WatchSide::kDoor, 3, 3},
    {WatchFrameType::kScreen, WatchSide::kDoor, kScreenPayload, kScreenPayload},
    {WatchFrameType::kChanges, WatchSide::kDoor, 3, kScreenPayload},
    {WatchFrameType::kBells, WatchSide::kDoor, 1, 1},
    {WatchFrameType::kStatus, WatchSide::kDoor, 9, 9 + kMaxStatusName},
    {WatchFrameType::kAlreadyWatched, WatchSide::kDoor, 0, 0},
    {WatchFrameType::kEnd, WatchSide::kDoor, 1, kMaxEndLine},
    {WatchFrameType::kWatcherHello, WatchSide::kWatcher, 2, 2},
    {WatchFrameType::kKeys, WatchSide::kWatcher, 1, kMaxKeyBytes},
};

// Type and sender must both match, so a keys frame coming from the door is refused just like an
// unknown type.
const Bounds* BoundsOf(std::uint8_t type, WatchSide from) {
  for (const Bounds& b : kBounds)
    if (static_cast<std::uint8_t>(b.type) == type && b.from == from) return &b;
  return nullptr;
}

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// Callers check the size first: at and at + 1 must both lie inside p.
unsigned Get16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<unsigned>(p[at] << 8 | p[at + 1]);
}

void Header(std::string& out, WatchFrameType type, std::size_t length) {
  out += static_cast<char>(type);
  Put16(out, static_cast<unsigned>(length));
}

void PutCursor(std::string& out, const Frame& f) {
  out += static_cast<char>(f.cursorX);
  out += static_cast<char>(f.cursorY);
  out += static_cast<char>(f.cursorVisible ? 1 : 0);
}

// The cursor at the start of p, if it lies on the screen.
bool ReadCursor(std::span<const std::uint8_t> p, Frame& f) {
  // Column and row count from 1, so 0 is refused. p must hold three bytes, and f stays untouched
  // unless all three pass.
  if (p[0] < 1 || p[0] > kCols || p[1] < 1 || p[1] > kRows || p[2] > 1) return false;
  f.cursorX = p[0];
  f.cursorY = p[1];
  f.cursorVisible = p[2] == 1;
  return true;
}

struct Run {
  std::size_t start, count;
};

// The runs of changed cells, gaps too short to pay for a new run included.
template <typename Emit>
void ForEachRun(const Frame& prev, const Frame& next, Emit emit) {
  std::size_t i = 0;
  while (i < kScreenCells) {
    if (prev.cells[i] == next.cells[i]) {
      ++i;
      continue;
    }
    std::size_t start = i, end = i + 1;  // end: one past the last changed cell
    // With cells 10 and 13 changed, end is 11 and j may reach 13, so one run of 4 cells covers
    // both in 4 + 8 = 12 bytes, no more than two runs of 6. With 10 and 14 changed, j stops at 13
    // and cell 14 starts its own run. Each hit moves end, and the reach with it.
    for (std::size_t j = end; j < kScreenCells && j <= end + kLongestGapKept; ++j)
      if (!(prev.cells[j] == next.cells[j])) end = j + 1;
    emit(Run{start, end - start});
    i = end;
  }
}

}  // namespace

void AppendDoorHello(std::string& out, int node) {
  Header(out, WatchFrameType::kDoorHello, 3);
  out += static_cast<char>(kWatchProtocolVersion);
  Put16(out, static_cast<unsigned>(std::clamp(node, 0, 0xFFFF)));
}

void AppendScreen(std::string& out, const Frame& screen) {
  Header(out, WatchFrameType::kScreen, kScreenPayload);
  for (const Cell& c : screen.cells) {
    out += static_cast<char>(c.ch);
    out += static_cast<char>(c.attr);
  }
  PutCursor(out, screen);
}

// Walks the runs twice, first to add up the length for the header, then to write them, so both
// passes must count a run alike. One changed cell makes 3 + 4 + 2 = 9 bytes.
bool AppendChanges(std::string& out, const Frame& prev, const Frame& next) {
  std::size_t length = 3;
  ForEachRun(prev, next, [&](Run r) { length += kRunHeader + r.count * 2; });
  bool cursorSame = prev.cursorX == next.cursorX && prev.cursorY == next.cursorY &&
                    prev.cursorVisible == next.cursorVisible;
  // A cursor that moved or changed its visibility is still sent, as a frame of the 3 cursor bytes
  // alone.
  if (length == 3 && cursorSame) return false;
  if (length >= kScreenPayload) {
    AppendScreen(out, next);
    return true;
  }
  Header(out, WatchFrameType::kChanges, length);
  PutCursor(out, next);
  ForEachRun(prev, next, [&](Run r) {
    Put16(out, static_cast<unsigned>(r.start));
    Put16(out, static_cast<unsigned>(r.count));
    for (std::size_t i = r.start; i < r.start + r.count; ++i) {
      out += static_cast<char>(next.cells[i].ch);
      out += static_cast<char>(next.cells[i].attr);
    }
  });
  return true;
}

void AppendBells(std::string& out, int bells) {
  Header(out, WatchFrameType::kBells, 1);
  // ParseBells refuses 0, so a count below 1 goes out as 1.
  out += static_cast<char>(std::clamp(bells, 1, 255));
}

// Offsets in the payload: node 0, minutes 2, activity 4, idle seconds 5, name 9 to the end. The
// name has no length of its own; it is whatever follows the first 9 bytes.
void AppendStatus(std::string& out, const WatchStatus& status) {
  std::string_view name = std::string_view(status.name).substr(0, kMaxStatusName);
  Header(out, WatchFrameType::kStatus, 9 + name.size());
  Put16(out, static_cast<unsigned>(std::clamp(status.node, 0, 0xFFFF)));
  // Minutes may be negative: -1 is sent as 0xFFFF, and ParseStatus gets -1 back through int16_t.
  Put16(out, static_cast<unsigned>(static_cast<std::uint16_t>(
                 static_cast<std::int16_t>(std::clamp(status.minutesLeft, -32768, 32767)))));
  out += static_cast<char>(status.activity);
  // High half first: 70000 seconds go out as 1 and 4464, and 1 * 65536 + 4464 gives 70000 again.
  Put16(out, status.idleSeconds >> 16);
  Put16(out, status.idleSeconds & 0xFFFF);
  out += name;
}

void AppendAlreadyWatched(std::string& out) {
  Header(out, WatchFrameType::kAlreadyWatched, 0);
}

void AppendEnd(std::string& out, std::string_view endLine) {
  std::string_view line = endLine.substr(0, kMaxEndLine);
  // The table asks for at least one byte here; an empty end line would break the reader's stream.
  if (line.empty()) line = "end";
  Header(out, WatchFrameType::kEnd, line.size());
  out += line;
}

void AppendWatcherHello(std::string& out, WatchMode mode) {
  Header(out, WatchFrameType::kWatcherHello, 2);
  out += static_cast<char>(kWatchProtocolVersion);
  out += static_cast<char>(mode);
}

void AppendKeys(std::string& out, std::span<const std::uint8_t> keys) {
  // Any number of keys is split over frames, and none at all appends nothing. Of 100 bytes the
  // first frame takes 64, or 63 when the 64th is a 0 whose scan code would otherwise land in the
  // next frame.
  while (!keys.empty()) {
    std::size_t n = std::min(keys.size(), kMaxKeyBytes);
    // An extended key's 0 and scan code stay in one frame.
    if (n < keys.size() && keys[n - 1] == 0) --n;
    if (n == 0) n = 1;
    Header(out, WatchFrameType::kKeys, n);
    out.append(reinterpret_cast<const char*>(keys.data()), n);
    keys = keys.subspan(n);
  }
}

// Each case returns when the byte fits; a break out of the switch means a bad frame and leads to
// kBroken, which no byte leaves.
WatchFrameReader::Result WatchFrameReader::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kType: {
      const Bounds* b = BoundsOf(byte, from_);
      if (b == nullptr) break;
      type_ = b->type;
      min_ = b->min;
      max_ = b->max;
      state_ = State::kLengthHigh;
      return Result::kMore;
    }
    case State::kLengthHigh:
      length_ = static_cast<std::size_t>(byte) << 8;
      state_ = State::kLengthLow;
      return Result::kMore;
    case State::kLengthLow:
      length_ |= byte;
      // Checked before any payload byte is stored, which keeps got_ inside buf_.
      if (length_ < min_ || length_ > max_) break;
      got_ = 0;
      // No payload byte will come to finish an empty frame, so it is complete here.
      if (length_ == 0) {
        state_ = State::kType;
        return Result::kFrame;
      }
      state_ = State::kPayload;
      return Result::kMore;
    case State::kPayload:
      buf_[got_++] = byte;
      if (got_ < length_) return Result::kMore;
      state_ = State::kType;
      return Result::kFrame;
    case State::kBroken:
      break;
  }
  state_ = State::kBroken;
  return Result::kBad;
}

std::optional<DoorHello> ParseDoorHello(std::span<const std::uint8_t> payload) {
  if (payload.size() != 3 || payload[0] != kWatchProtocolVersion) return std::nullopt;
  return DoorHello{static_cast<int>(Get16(payload, 1))};
}

std::optional<WatchMode> ParseWatcherHello(std::span<const std::uint8_t> payload) {
  if (payload.size() != 2 || payload[0] != kWatchProtocolVersion) return std::nullopt;
  auto mode = static_cast<WatchMode>(payload[1]);
  if (mode != WatchMode::kWatch && mode != WatchMode::kStatus) return std::nullopt;
  return mode;
}

bool ApplyScreen(std::span<const std::uint8_t> payload, Frame& screen) {
  if (payload.size() != kScreenPayload) return false;
  Frame next = screen;
  // The cursor follows the cells here, at offset 4000, while a changes payload starts with it.
  if (!ReadCursor(payload.subspan(kScreenCells * 2), next)) return false;
  for (std::size_t i = 0; i < kScreenCells; ++i)
    next.cells[i] = {payload[2 * i], payload[2 * i + 1]};
  screen = next;
  return true;
}

bool ApplyChanges(std::span<const std::uint8_t> payload, Frame& screen) {
  if (payload.size() < 3 || payload.size() > kScreenPayload) return false;
  // Runs are applied to a copy, so a bad run after good ones leaves the caller's screen as it was.
  Frame next = screen;
  if (!ReadCursor(payload, next)) return false;
  std::size_t at = 3;
  while (at < payload.size()) {
    if (payload.size() - at < kRunHeader) return false;
    std::size_t start = Get16(payload, at);
    std::size_t count = Get16(payload, at + 2);
    at += kRunHeader;
    // The run must end on the screen and its cells must all be in the payload. A start of 1999
    // allows a count of 1 only.
    if (count == 0 || start + count > kScreenCells || (payload.size() - at) / 2 < count)
      return false;
    for (std::size_t i = 0; i < count; ++i, at += 2)
      next.cells[start + i] = {payload[at], payload[at + 1]};
  }
  screen = next;
  return true;
}

std::optional<int> ParseBells(std::span<const std::uint8_t> payload) {
  if (payload.size() != 1 || payload[0] == 0) return std::nullopt;
  return payload[0];
}

std::optional<WatchStatus> ParseStatus(std::span<const std::uint8_t> payload) {
  if (payload.size() < 9 || payload.size() > 9 + kMaxStatusName) return std::nullopt;
  // Relies on kChat being the highest activity; one added after it would be refused here.
  if (payload[4] > static_cast<std::uint8_t>(CallerActivity::kChat)) return std::nullopt;
  WatchStatus s;
  s.node = static_cast<int>(Get16(payload, 0));
  s.minutesLeft = static_cast<std::int16_t>(Get16(payload, 2));
  s.activity = static_cast<CallerActivity>(payload[4]);
  s.idleSeconds = static_cast<std::uint32_t>(Get16(payload, 5)) << 16 | Get16(payload, 7);
  s.name.assign(reinterpret_cast<const char*>(payload.data()) + 9, payload.size() - 9);
  return s;
}

std::string_view PayloadText(std::span<const std::uint8_t> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

std::string_view CallerActivityText(CallerActivity activity) {
  switch (activity) {
    case CallerActivity::kStarting:
      return "starting";
    case CallerActivity::kMenu:
      return "at the menu";
    case CallerActivity::kWriting:
      return "writing a one-liner";
    case CallerActivity::kChat:
      return "in chat with the sysop";
  }
  return "starting";
}

std::string WatchStatusText(const WatchStatus& status) {
  std::string name;
  for (char c : status.name) {
    // Unsigned, because a letter such as 0x82 can be negative as a char and would be dropped as a
    // control byte.
    auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b != 0x7F) name += c;
  }
  std::string line = "node " + std::to_string(status.node) + ": " + Cp437ToUtf8(name) + ", ";
  line += std::to_string(status.minutesLeft);
  line += status.minutesLeft == 1 ? " minute left, " : " minutes left, ";
  line += CallerActivityText(status.activity);
  line += ", last key ";
  std::uint32_t idle = status.idleSeconds;
  // 125 seconds read "2 min 5 s ago", 59 read "59 s ago".
  if (idle >= 60) line += std::to_string(idle / 60) + " min ";
  line += std::to_string(idle % 60) + " s ago";
  return line;
}
