#include "pure/telnet_filter.h"

using namespace telnet;

bool TelnetFilter::TakeData(std::uint8_t in, std::uint8_t& out) {
  if (in == kIac) {
    state_ = State::kCommand;
    return false;
  }
  state_ = in == Key::kReturn ? State::kAfterCr : State::kData;
  out = in;
  return true;
}

bool TelnetFilter::TakeCommand(std::uint8_t in, std::uint8_t& out) {
  switch (in) {
    case kIac:
      state_ = State::kData;
      out = kIac;
      return true;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      state_ = State::kOption;
      return false;
    case kSb:
      state_ = State::kSub;
      subLength_ = 0;
      return false;
    default:  // NOP, GA, AYT, a stray SE ...: a two-byte command, ignored
      state_ = State::kData;
      return false;
  }
}

// Counts bytes received inside a subnegotiation; past the limit it is given
// up and what follows is data again.
void TelnetFilter::CountSubBytes(std::size_t n) {
  subLength_ += n;
  if (subLength_ > kMaxSubnegotiation) state_ = State::kData;
}

bool TelnetFilter::Take(std::uint8_t in, std::uint8_t& out) {
  switch (state_) {
    case State::kData:
      return TakeData(in, out);
    case State::kAfterCr:
      if (in == Key::kNul || in == Key::kLineFeed) {
        state_ = State::kData;
        return false;
      }
      return TakeData(in, out);
    case State::kCommand:
      return TakeCommand(in, out);
    case State::kOption:
      state_ = State::kData;
      return false;
    case State::kSub:
      if (in == kIac) {
        state_ = State::kSubCommand;
      } else {
        CountSubBytes(1);
      }
      return false;
    case State::kSubCommand:
      if (in == kSe) {
        state_ = State::kData;
        return false;
      }
      if (in == kIac) {  // an escaped 255 inside the subnegotiation: both bytes count
        state_ = State::kSub;
        CountSubBytes(2);
        return false;
      }
      // Any other command ends a malformed subnegotiation and counts itself.
      return TakeCommand(in, out);
  }
  return false;
}

void AppendTelnetEscaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    out += c;
    if (static_cast<std::uint8_t>(c) == kIac) out += c;
  }
}
