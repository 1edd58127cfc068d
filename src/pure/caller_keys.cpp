#include "pure/caller_keys.h"

#include "pure/keys.h"

namespace {

bool IsSequenceByte(std::uint8_t b) {
  return b >= 0x20 && b <= 0x3F;  // parameters and intermediates
}
bool IsFinalByte(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

}  // namespace

bool CallerKeyFilter::Take(std::uint8_t byte) {
  switch (state_) {
    case State::kText:
      break;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsiStart;
        return false;
      }
      if (byte == 'O') {
        state_ = State::kOneMore;
        return false;
      }
      break;  // the ESC alone is dropped; the byte counts on its own
    case State::kCsiStart:
      if (byte == '[') {
        state_ = State::kOneMore;
        return false;
      }
      [[fallthrough]];
    case State::kCsi:
      if (IsSequenceByte(byte)) {
        state_ = State::kCsi;
        return false;
      }
      if (IsFinalByte(byte)) {
        state_ = State::kText;
        return false;
      }
      break;  // broken off by a control or high byte
    case State::kOneMore:
      if (byte >= Key::kSpace && byte < Key::kDelete) {
        state_ = State::kText;
        return false;
      }
      break;
  }
  // Between keys: an ESC may start a sequence, a NUL is nothing, the rest is typed.
  state_ = byte == Key::kEscape ? State::kEscape : State::kText;
  return byte != Key::kEscape && byte != Key::kNul;
}
