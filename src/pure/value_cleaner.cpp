#include "pure/value_cleaner.h"

#include <array>
#include <cstdint>

#include "pure/keys.h"

namespace {

// Where the cleaner stands in the raw value.
enum class State : std::uint8_t {
  kText,         // printable bytes pass
  kEscape,       // after ESC: the next byte says what follows
  kCsiColour,    // ESC "[" and so far only digits and ";": may be a colour
  kCsiOther,     // any other CSI: dropped up to its final byte
  kOsc,          // OSC: dropped up to BEL or ESC "\"
  kOscEscape,    // ESC inside an OSC
  kString,       // DCS, APC, PM, SOS: dropped up to ESC "\"
  kStringEscape  // ESC inside one of those
};

// A colour sequence longer than this is no colour the door keeps.
constexpr std::size_t kMaxColourParameters = 32;

bool IsControl(unsigned char c) {
  return c < Key::kSpace || c == Key::kDelete;
}
bool IsCsiFinal(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
}
bool IsColourParameter(unsigned char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

class Cleaner {
 public:
  Cleaner(std::string& out, ColourSequences colours) : out_(out), colours_(colours) {}

  void Take(unsigned char c) {
    while (Step(c)) {
    }
  }

 private:
  // One transition; true when the byte must be taken again in the new state.
  bool Step(unsigned char c) {
    switch (state_) {
      case State::kText:
        if (c == Key::kEscape) {
          state_ = State::kEscape;
        } else if (!IsControl(c)) {
          out_ += static_cast<char>(c);
        }
        return false;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kCsiColour;
          length_ = 0;
        } else if (c == ']') {
          state_ = State::kOsc;
        } else if (c == 'P' || c == '_' || c == '^' || c == 'X') {
          state_ = State::kString;  // DCS, APC, PM, SOS
        } else {
          state_ = State::kText;  // ESC and one byte: both dropped
        }
        return false;
      case State::kCsiColour:
        if (IsColourParameter(c)) {
          if (length_ < kMaxColourParameters) {
            parameters_[length_++] = static_cast<char>(c);
          } else {
            state_ = State::kCsiOther;
          }
          return false;
        }
        if (c == 'm') {
          if (colours_ == ColourSequences::kKeep) {
            out_ += "\x1b[";
            out_.append(parameters_.data(), length_);
            out_ += 'm';
          }
          state_ = State::kText;
          return false;
        }
        state_ = State::kCsiOther;  // no colour: the byte decides how it ends
        return true;
      case State::kCsiOther:
        if (c == Key::kEscape) {
          state_ = State::kEscape;
        } else if (IsCsiFinal(c)) {
          state_ = State::kText;
        } else if (c >= 0x80) {
          state_ = State::kText;  // no CSI byte: the sequence is broken off, the byte is text
          return true;
        }
        // Parameter and intermediate bytes belong to the sequence; control bytes are dropped.
        return false;
      case State::kOsc:
        if (c == Key::kBell) {
          state_ = State::kText;
        } else if (c == Key::kEscape) {
          state_ = State::kOscEscape;
        }
        return false;
      case State::kString:
        if (c == Key::kEscape) state_ = State::kStringEscape;
        return false;
      case State::kOscEscape:
      case State::kStringEscape:
        // ESC "\" ends the string; ESC with anything else ends it too and
        // starts another escape sequence, as a terminal takes it.
        state_ = State::kEscape;
        if (c == '\\') {
          state_ = State::kText;
          return false;
        }
        return true;
    }
    return false;
  }

  std::string& out_;
  ColourSequences colours_;
  State state_ = State::kText;
  std::array<char, kMaxColourParameters> parameters_{};
  std::size_t length_ = 0;
};

}  // namespace

std::string CleanValue(std::string_view raw, ColourSequences colours) {
  std::string out;
  out.reserve(raw.size());
  Cleaner cleaner(out, colours);
  for (char c : raw) cleaner.Take(static_cast<unsigned char>(c));
  // A sequence still open at the end has written nothing: it is dropped.
  return out;
}
