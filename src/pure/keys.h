// Key bytes and PC scan codes by name: the one list the door names them from.
//
// A PC key without a character (arrows, Home..Del, F1-F10, Alt with a
// letter) arrives as two key bytes, 0 and then its scan code; every other key
// is its character byte, with the control keys as the control bytes below.
#pragma once

#include <cstdint>

// Control bytes and the key bytes the door acts on.
namespace Key {
inline constexpr std::uint8_t kNul = 0;
inline constexpr std::uint8_t kBell = 7;
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kFormFeed = 12;
inline constexpr std::uint8_t kReturn = 13;  // Enter
inline constexpr std::uint8_t kCtrlZ = 26;   // ends a text file
inline constexpr std::uint8_t kEscape = 27;
inline constexpr std::uint8_t kSpace = 32;
inline constexpr std::uint8_t kDelete = 127;
}  // namespace Key

// PC scan codes: the byte after the 0 of an extended key.
namespace ScanCode {
// Alt with the letters A to Z, in the order of the alphabet.
inline constexpr std::uint8_t kAltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                 36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                 31, 20, 22, 47, 17, 45, 21, 44};
inline constexpr std::uint8_t kAltC = kAltLetters['C' - 'A'];  // the sysop's chat
inline constexpr std::uint8_t kAltH = kAltLetters['H' - 'A'];  // the sysop's hang-up
inline constexpr std::uint8_t kF1 = 59;                        // F1..F10 are 59..68
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPgUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPgDn = 81;
inline constexpr std::uint8_t kIns = 82;
inline constexpr std::uint8_t kDel = 83;
}  // namespace ScanCode

// The scan code of Alt with a letter (either case), or 0 for a non-letter.
constexpr std::uint8_t AltScanCode(std::uint8_t letter) {
  if (letter >= 'a' && letter <= 'z') return ScanCode::kAltLetters[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return ScanCode::kAltLetters[letter - 'A'];
  return 0;
}
