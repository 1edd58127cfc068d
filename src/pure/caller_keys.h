// The caller's keys as text: what a caller's terminal sends for a key that
// has no character is no text.
//
// Fed one at a time with the bytes that came from the caller, it says which
// of them are typed. A key sequence is one key and none of its bytes are
// typed: ESC "[", parameter and intermediate bytes (32-63) and one final
// byte (64-126), as cursor and function keys send it ("ESC [ D",
// "ESC [ 15 ~"); ESC "O" and one byte ("ESC O P"); and the Linux console's
// "ESC [ [" and one letter. A NUL is never typed. An ESC followed by
// anything else is dropped and that byte is typed. A control or high byte
// that breaks into a sequence ends it and counts on its own, so Enter always
// ends a line. No time is needed: an ESC is never typed text, and the byte
// after it decides.
#pragma once

#include <cstdint>

class CallerKeyFilter {
 public:
  // True when the byte is typed (a character, or a key such as Enter, Tab
  // or Backspace); false when it is part of a key sequence or a NUL.
  bool Take(std::uint8_t byte);

 private:
  enum class State : std::uint8_t {
    kText,      // between keys
    kEscape,    // after ESC
    kCsiStart,  // after ESC "[": nothing of the sequence yet
    kCsi,       // inside ESC "[" ..., up to its final byte
    kOneMore    // after ESC "O" or ESC "[ [": one byte ends the key
  };
  State state_ = State::kText;
};
