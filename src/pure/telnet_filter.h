// Telnet on the caller's socket, both directions, as pure byte work.
//
// Input: commands (IAC x, IAC WILL/WONT/DO/DONT option) and subnegotiations
// (IAC SB ... IAC SE) are removed, IAC IAC gives one 255, and CR NUL or CR LF
// arrive as one CR. The CR is delivered at once; the NUL or LF after it is
// dropped when it comes. State carries over between reads. The door
// negotiates nothing, so nothing is ever answered.
// Output: a 255 is sent as IAC IAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pure/keys.h"

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
// A subnegotiation longer than this many bytes (every byte after IAC SB up to
// the closing IAC SE, both bytes of an escaped 255 included) is taken as
// garbage: the filter gives up on it and reads data again, so a broken client
// cannot swallow all input.
inline constexpr std::size_t kMaxSubnegotiation = 512;
}  // namespace telnet

class TelnetFilter {
 public:
  enum class State {
    kData,       // ordinary bytes
    kAfterCr,    // a CR was delivered; a NUL or LF right after it is dropped
    kCommand,    // IAC seen
    kOption,     // IAC WILL/WONT/DO/DONT seen: the option byte follows
    kSub,        // inside IAC SB ...
    kSubCommand  // IAC seen inside a subnegotiation
  };

  // Feeds one received byte; true when it yields a data byte in out.
  bool Take(std::uint8_t in, std::uint8_t& out);
  State state() const { return state_; }

 private:
  bool TakeData(std::uint8_t in, std::uint8_t& out);
  bool TakeCommand(std::uint8_t in, std::uint8_t& out);
  void CountSubBytes(std::size_t n);

  State state_ = State::kData;
  std::size_t subLength_ = 0;
};

// Appends bytes for the socket: every 255 doubled.
void AppendTelnetEscaped(std::string& out, std::string_view bytes);
