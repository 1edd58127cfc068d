// The watch protocol's frame reader on arbitrary bytes, as the door reads a
// watcher's (first byte even) or a watcher reads a door's (odd): no crash,
// every frame within its type's bounds, a broken stream stays broken, and
// every payload the parsers take describes a screen that can be drawn and
// writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pure/watch_protocol.h"

namespace {

void CheckScreen(const Frame& f) {
  if (f.cursorX < 1 || f.cursorX > ScreenModel::kCols || f.cursorY < 1 ||
      f.cursorY > ScreenModel::kRows)
    std::abort();
}

// A payload that parses is one the writer could have made.
void CheckFrame(WatchFrameType type, std::span<const std::uint8_t> payload, Frame& screen) {
  if (payload.size() > kMaxWatchPayload) std::abort();
  std::string again;
  switch (type) {
    case WatchFrameType::kWatcherHello:
      if (auto mode = ParseWatcherHello(payload)) AppendWatcherHello(again, *mode);
      break;
    case WatchFrameType::kKeys:
      if (payload.empty() || payload.size() > kMaxKeyBytes) std::abort();
      AppendKeys(again, payload);
      if (again.size() != kFrameHeader + payload.size()) std::abort();
      return;
    case WatchFrameType::kDoorHello:
      if (auto hello = ParseDoorHello(payload)) AppendDoorHello(again, hello->node);
      break;
    case WatchFrameType::kScreen:
      if (ApplyScreen(payload, screen)) AppendScreen(again, screen);
      CheckScreen(screen);
      break;
    case WatchFrameType::kChanges: {
      Frame before = screen;
      if (ApplyChanges(payload, screen)) {
        CheckScreen(screen);
        // What changed, sent again, is never more than a screen.
        AppendChanges(again, before, screen);
        if (again.size() > kFrameHeader + kScreenPayload) std::abort();
      }
      return;
    }
    case WatchFrameType::kStatus:
      if (auto status = ParseStatus(payload)) {
        AppendStatus(again, *status);
        (void)WatchStatusText(*status);
      }
      break;
    case WatchFrameType::kBells:
    case WatchFrameType::kAlreadyWatched:
    case WatchFrameType::kEnd:
      return;
  }
  if (!again.empty() && again.compare(kFrameHeader, std::string::npos,
                                      std::string(reinterpret_cast<const char*>(payload.data()),
                                                  payload.size())) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  WatchSide from = (data[0] & 1) == 0 ? WatchSide::kWatcher : WatchSide::kDoor;
  WatchFrameReader reader(from);
  Frame screen;
  bool broken = false;
  for (std::size_t i = 1; i < size; ++i) {
    auto r = reader.Feed(data[i]);
    if (broken && r != WatchFrameReader::Result::kBad) std::abort();
    if (r == WatchFrameReader::Result::kBad) broken = true;
    if (r != WatchFrameReader::Result::kFrame) continue;
    bool fromWatcher =
        reader.type() == WatchFrameType::kWatcherHello || reader.type() == WatchFrameType::kKeys;
    if (fromWatcher != (from == WatchSide::kWatcher)) std::abort();
    CheckFrame(reader.type(), reader.payload(), screen);
  }
  return 0;
}
