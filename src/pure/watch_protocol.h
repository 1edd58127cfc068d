// The watch protocol: what a running door and the sysop's watcher
// (quipwal --watch), or a status request (quipwal --nodes), say to each other
// on the door's Unix socket.
//
// A frame is a type byte, the payload's length (two bytes, big-endian) and
// the payload. Each type has its own bounds on the length, none above
// kMaxWatchPayload; an unknown type, a length outside its bounds or a payload
// that does not parse is a bad frame, and the connection that sent it is
// closed. Each side's first frame is its hello, which carries the protocol
// version (another version is a bad frame too).
//
// Door to watcher: hello (version, node); screen (all 80x25 cells as a byte
// and an attribute, then the cursor); changes (the cursor, then runs of
// changed cells); bells (how many rang); status (node, minutes left, what
// the caller is doing, seconds since the last key, the caller's name);
// already watched (empty); end (the door's end line).
// Watcher to door: hello (version, watch or only ask for the status); keys
// (PC key bytes as the key decoder gives them: a character, or 0 and a scan
// code).
//
// The writer appends frames to a string; the reader is a bounded state
// machine fed one byte at a time, so frames may arrive split anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pure/terminal_renderer.h"

inline constexpr std::uint8_t kWatchProtocolVersion = 1;
// The socket's name in the door's working directory (the node directory).
inline constexpr char kWatchSocketName[] = ".quipwal.sock";

enum class WatchFrameType : std::uint8_t {
  // From the door.
  kDoorHello = 'H',
  kScreen = 'S',
  kChanges = 'C',
  kBells = 'B',
  kStatus = 'T',
  kAlreadyWatched = 'A',
  kEnd = 'E',
  // From the watcher.
  kWatcherHello = 'h',
  kKeys = 'k',
};

// Which side sent the frames a reader reads.
enum class WatchSide { kDoor, kWatcher };

// What a watcher's hello asks for.
enum class WatchMode : std::uint8_t { kWatch = 1, kStatus = 2 };

// What the caller is doing, as the status reports it.
enum class CallerActivity : std::uint8_t { kStarting = 0, kMenu = 1, kWriting = 2, kChat = 3 };

inline constexpr std::size_t kScreenCells = ScreenModel::kCols * ScreenModel::kRows;
// A screen frame's payload: every cell's byte and attribute, the cursor's
// column, row and whether it shows.
inline constexpr std::size_t kScreenPayload = kScreenCells * 2 + 3;
inline constexpr std::size_t kMaxWatchPayload = kScreenPayload;
inline constexpr std::size_t kMaxEndLine = 512;
inline constexpr std::size_t kMaxKeyBytes = 64;
inline constexpr std::size_t kMaxStatusName = 255;
inline constexpr std::size_t kFrameHeader = 3;

struct DoorHello {
  int node = 0;
};

struct WatchStatus {
  int node = 0;
  int minutesLeft = 0;
  CallerActivity activity = CallerActivity::kStarting;
  std::uint32_t idleSeconds = 0;
  std::string name;  // code page 437
};

// The writer: each appends one whole frame to out.
void AppendDoorHello(std::string& out, int node);
void AppendScreen(std::string& out, const Frame& screen);
// The changes that turn prev into next: nothing when there are none, a
// screen frame when that is no longer than the changes would be. Returns
// whether it appended a frame.
bool AppendChanges(std::string& out, const Frame& prev, const Frame& next);
void AppendBells(std::string& out, int bells);  // 1-255; more are sent as 255
void AppendStatus(std::string& out, const WatchStatus& status);
void AppendAlreadyWatched(std::string& out);
void AppendEnd(std::string& out, std::string_view endLine);  // cut at kMaxEndLine
void AppendWatcherHello(std::string& out, WatchMode mode);
void AppendKeys(std::string& out, std::span<const std::uint8_t> keys);  // 1 to kMaxKeyBytes

class WatchFrameReader {
 public:
  enum class Result { kMore, kFrame, kBad };

  explicit WatchFrameReader(WatchSide from) : from_(from) {}
  // Takes the next byte. kFrame: type() and payload() hold a whole frame
  // until the next Feed. kBad: the stream is broken for good (every later
  // byte is kBad too).
  Result Feed(std::uint8_t byte);
  WatchFrameType type() const { return type_; }
  std::span<const std::uint8_t> payload() const { return {buf_.data(), length_}; }

 private:
  enum class State { kType, kLengthHigh, kLengthLow, kPayload, kBroken };

  WatchSide from_;
  State state_ = State::kType;
  WatchFrameType type_ = WatchFrameType::kDoorHello;
  std::size_t length_ = 0;
  std::size_t got_ = 0;
  std::size_t min_ = 0, max_ = 0;  // the bounds of the frame being read
  std::array<std::uint8_t, kMaxWatchPayload> buf_{};
};

// The payload parsers: nullopt or false for a payload that does not parse
// (another protocol version included); a frame is only changed by a payload
// that parses whole.
std::optional<DoorHello> ParseDoorHello(std::span<const std::uint8_t> payload);
std::optional<WatchMode> ParseWatcherHello(std::span<const std::uint8_t> payload);
bool ApplyScreen(std::span<const std::uint8_t> payload, Frame& screen);
bool ApplyChanges(std::span<const std::uint8_t> payload, Frame& screen);
std::optional<int> ParseBells(std::span<const std::uint8_t> payload);
std::optional<WatchStatus> ParseStatus(std::span<const std::uint8_t> payload);
std::string_view PayloadText(std::span<const std::uint8_t> payload);  // end line, keys

// "at the menu", "writing a one-liner" ...
std::string_view CallerActivityText(CallerActivity activity);
// One line for a node list (UTF-8, control bytes of the name dropped):
// "node 1: Ann Caller, 57 minutes left, at the menu, last key 12 s ago".
std::string WatchStatusText(const WatchStatus& status);
