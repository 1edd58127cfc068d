// The sysop's keyboard: terminal bytes in, PC key bytes out.
//
// A pure state machine. Bytes go in with the time they were read; keys come
// out as the PC gave them: a character byte, or 0 and then a scan code for
// keys without a character (arrows, Home..Del, F1-F10, Alt-letters).
// Understood: printable ASCII; CR, LF and CR LF as one Enter (13); 127 or 8
// as Backspace (8); Tab; a lone Esc (decided after kEscWaitMs without a
// following byte); CSI, SS3 and Linux-console key sequences, modifiers
// ignored; ESC + letter as Alt-letter; UTF-8 as the CP437 byte of the
// character. Anything else is dropped whole. All buffers are bounded.
#pragma once

#include <array>
#include <cstdint>

#include "pure/keys.h"
#include "pure/utf8.h"

class KeyDecoder {
 public:
  static constexpr int kEscWaitMs = 50;

  // Takes one byte read from the terminal at nowMs.
  void Feed(std::uint8_t byte, std::int64_t nowMs);
  // Decides a half-read sequence whose wait has run out by nowMs.
  void Tick(std::int64_t nowMs);
  // End of input: decides a half-read sequence now.
  void Finish();
  // Ms from nowMs until a half-read sequence must be decided, or -1.
  int MsUntilDecision(std::int64_t nowMs) const;
  // True while bytes of an undecided sequence are held.
  bool Pending() const { return state_ != State::kGround; }

  bool HasKey() const { return count_ > 0; }
  std::uint8_t PopKey();  // 0 when none waits

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFn, kUtf8 };
  static constexpr int kMaxParams = 16;
  static constexpr int kQueueSize = 64;

  void Ground(std::uint8_t byte, std::int64_t nowMs);
  void Decide();  // the wait ran out, or input ended
  void EndCsi(std::uint8_t final);
  void EndSs3(std::uint8_t final);
  void Start(State s, std::int64_t nowMs);
  void Push(std::uint8_t key);
  void PushScan(std::uint8_t scan);
  int FirstParam() const;  // the number before the first ';' (1 when empty), -1 when not one

  State state_ = State::kGround;
  std::int64_t startMs_ = 0;
  bool afterCr_ = false;  // a LF right after CR belongs to that Enter
  std::array<std::uint8_t, kMaxParams> params_{};
  int paramLen_ = 0;
  bool unknown_ = false;  // the sequence being read is one to drop
  Utf8Decoder utf8_;
  std::array<std::uint8_t, kQueueSize> queue_{};
  int head_ = 0, count_ = 0;
};
