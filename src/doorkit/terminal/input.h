// Key input with the call's supervision.
//
// DoorGetChar waits for one key from the caller or the local keyboard and,
// while it waits, watches the carrier, acts on the sysop's hot keys (Alt-C
// chat, Alt-H hang up), refreshes the status line, yields, and applies the
// inactivity limit. A local extended key comes as 0 and then its scan code.
// A pass that finds no key blocks until input, a signal, or the next second.
#pragma once

#include <cstdint>

// PC scan codes the door acts on or names.
namespace ScanCode {
inline constexpr std::uint8_t kAltH = 35;
inline constexpr std::uint8_t kAltC = 46;
inline constexpr std::uint8_t kF1 = 59;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kDown = 80;
}  // namespace ScanCode

std::uint8_t DoorGetChar();
bool DoorKeyReady();
std::uint8_t DoorGetPrintable();
bool CommPoll(std::uint8_t& ch);

// Passes of the key-wait loop before the periodic housekeeping runs.
inline constexpr std::int16_t kHousekeepingPasses = 1000;
