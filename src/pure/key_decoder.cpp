#include "pure/key_decoder.h"

#include "pure/cp437.h"

namespace {

bool IsLetter(std::uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
bool IsParam(std::uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediate(std::uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinal(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// The key of a cursor or function final byte shared by CSI and SS3, or 0.
std::uint8_t ScanOfLetterFinal(std::uint8_t final) {
  switch (final) {
    case 'A':
      return ScanCode::kUp;
    case 'B':
      return ScanCode::kDown;
    case 'C':
      return ScanCode::kRight;
    case 'D':
      return ScanCode::kLeft;
    case 'H':
      return ScanCode::kHome;
    case 'F':
      return ScanCode::kEnd;
    case 'P':
      return ScanCode::kF1;
    case 'Q':
      return ScanCode::kF1 + 1;
    case 'R':
      return ScanCode::kF1 + 2;
    case 'S':
      return ScanCode::kF1 + 3;
    default:
      return 0;
  }
}

// The key of a vt220-style "ESC [ n ~" number, or 0.
std::uint8_t ScanOfTildeNumber(int n) {
  switch (n) {
    case 1:
    case 7:
      return ScanCode::kHome;
    case 2:
      return ScanCode::kIns;
    case 3:
      return ScanCode::kDel;
    case 4:
    case 8:
      return ScanCode::kEnd;
    case 5:
      return ScanCode::kPgUp;
    case 6:
      return ScanCode::kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(ScanCode::kF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(ScanCode::kF1 + 5 + n - 17);
    default:
      return 0;
  }
}

}  // namespace

void KeyDecoder::Push(std::uint8_t key) {
  // A full queue drops the key, as a full PC keyboard buffer did.
  if (count_ >= kQueueSize) return;
  queue_[(head_ + count_) % kQueueSize] = key;
  ++count_;
}

void KeyDecoder::PushScan(std::uint8_t scan) {
  // Both bytes of an extended key or neither, so a pair is never split.
  if (count_ + 2 > kQueueSize) return;
  Push(0);
  Push(scan);
}

std::uint8_t KeyDecoder::PopKey() {
  if (count_ == 0) return 0;
  std::uint8_t key = queue_[head_];
  head_ = (head_ + 1) % kQueueSize;
  --count_;
  return key;
}

void KeyDecoder::Start(State s, std::int64_t nowMs) {
  state_ = s;
  startMs_ = nowMs;
  paramLen_ = 0;
  unknown_ = false;
}

int KeyDecoder::MsUntilDecision(std::int64_t nowMs) const {
  if (state_ == State::kGround) return -1;
  std::int64_t left = startMs_ + kEscWaitMs - nowMs;
  return left < 0 ? 0 : static_cast<int>(left);
}

void KeyDecoder::Tick(std::int64_t nowMs) {
  if (state_ != State::kGround && nowMs - startMs_ >= kEscWaitMs) Decide();
}

void KeyDecoder::Finish() {
  if (state_ != State::kGround) Decide();
}

void KeyDecoder::Decide() {
  // Only an Esc alone and "ESC O" (Alt-O, whose second byte is also SS3) are
  // whole keys; every other unfinished sequence is dropped.
  if (state_ == State::kEscape) Push(Key::kEscape);
  if (state_ == State::kSs3 && paramLen_ == 0) PushScan(AltScanCode('O'));
  state_ = State::kGround;
  utf8_.Reset();  // a character begun and never ended is dropped
}

int KeyDecoder::FirstParam() const {
  int n = 0;
  int i = 0;
  for (; i < paramLen_ && params_[i] != ';'; ++i) {
    if (params_[i] < '0' || params_[i] > '9' || n > 1000) return -1;
    n = n * 10 + (params_[i] - '0');
  }
  return i == 0 ? 1 : n;
}

void KeyDecoder::EndCsi(std::uint8_t final) {
  state_ = State::kGround;
  if (unknown_) return;
  int n = FirstParam();
  if (n < 0) return;  // private sequences (mouse reports and the like)
  std::uint8_t scan = 0;
  if (final == '~') {
    scan = ScanOfTildeNumber(n);
  } else if (n == 1) {
    // "ESC [ 1 ; 5 A" is Ctrl-Up: the plain key. Other numbers are reports.
    scan = ScanOfLetterFinal(final);
  }
  if (scan != 0) PushScan(scan);
}

void KeyDecoder::EndSs3(std::uint8_t final) {
  // Digits here ("ESC O 5 P") are only modifiers: the plain key.
  state_ = State::kGround;
  std::uint8_t scan = ScanOfLetterFinal(final);
  if (scan != 0) PushScan(scan);
}

void KeyDecoder::Ground(std::uint8_t byte, std::int64_t nowMs) {
  bool wasAfterCr = afterCr_;
  afterCr_ = false;
  if (byte == Key::kReturn) {
    afterCr_ = true;
    Push(Key::kReturn);
  } else if (byte == Key::kLineFeed) {
    if (!wasAfterCr) Push(Key::kReturn);
  } else if (byte == Key::kDelete || byte == Key::kBackspace) {
    Push(Key::kBackspace);
  } else if (byte == 0) {
    // A NUL would read as the start of an extended key: dropped.
  } else if (byte < 0x80) {
    Push(byte);  // printable ASCII, Tab and the other control keys as they are
  } else if (utf8_.Feed(byte) == Utf8Decoder::Step::kPending) {
    state_ = State::kUtf8;
    startMs_ = nowMs;
  }
  // Stray continuation bytes and invalid leads are dropped.
}

void KeyDecoder::Feed(std::uint8_t byte, std::int64_t nowMs) {
  Tick(nowMs);
  if (byte == Key::kEscape && state_ != State::kGround && state_ != State::kEscape) {
    // A new sequence starts inside one: the unfinished one is dropped.
    state_ = State::kGround;
    utf8_.Reset();
  }
  switch (state_) {
    case State::kGround:
      if (byte == Key::kEscape) {
        afterCr_ = false;
        Start(State::kEscape, nowMs);
      } else {
        Ground(byte, nowMs);
      }
      return;

    case State::kEscape:
      if (byte == '[') {
        Start(State::kCsi, nowMs);
      } else if (byte == 'O') {
        Start(State::kSs3, nowMs);
      } else if (IsLetter(byte)) {
        state_ = State::kGround;
        PushScan(AltScanCode(byte));
      } else if (byte == Key::kEscape) {
        Push(Key::kEscape);  // the first Esc was a key of its own
        Start(State::kEscape, nowMs);
      } else if (byte < 0x20 || byte >= 0x80) {
        // Esc and then a control key or a character: two keys.
        Push(Key::kEscape);
        state_ = State::kGround;
        Ground(byte, nowMs);
      } else {
        state_ = State::kGround;  // Alt with a digit or a sign: no PC key
      }
      return;

    case State::kCsi:
      if (paramLen_ == 0 && !unknown_ && byte == '[') {
        state_ = State::kLinuxFn;
      } else if (IsParam(byte)) {
        if (paramLen_ < kMaxParams) {
          params_[paramLen_++] = byte;
        } else {
          unknown_ = true;  // too long for any key: read to its end, then drop
        }
      } else if (IsIntermediate(byte)) {
        unknown_ = true;
      } else if (IsFinal(byte)) {
        EndCsi(byte);
      } else {
        state_ = State::kGround;  // broken by a control or high byte
        Ground(byte, nowMs);
      }
      return;

    case State::kSs3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        if (paramLen_ < kMaxParams) {
          params_[paramLen_++] = byte;
        } else {
          state_ = State::kGround;
        }
      } else if (ScanOfLetterFinal(byte) != 0) {
        EndSs3(byte);
      } else if (paramLen_ == 0) {
        // "ESC O" and then something that ends no sequence: Alt-O was typed.
        state_ = State::kGround;
        PushScan(AltScanCode('O'));
        Ground(byte, nowMs);
      } else {
        state_ = State::kGround;
      }
      return;

    case State::kLinuxFn:
      state_ = State::kGround;
      if (byte >= 'A' && byte <= 'E')
        PushScan(static_cast<std::uint8_t>(ScanCode::kF1 + byte - 'A'));
      return;

    case State::kUtf8:
      switch (utf8_.Feed(byte)) {
        case Utf8Decoder::Step::kPending:
          return;
        case Utf8Decoder::Step::kChar:
          state_ = State::kGround;
          // The glyph of a control byte is no key: it would arrive as a control key.
          if (std::optional<std::uint8_t> b = Cp437ByteOfTextChar(utf8_.CodePoint())) Push(*b);
          return;
        case Utf8Decoder::Step::kInvalid:
          state_ = State::kGround;
          return;
        case Utf8Decoder::Step::kCutShort:
          state_ = State::kGround;  // the partial character is dropped
          Feed(byte, nowMs);
          return;
      }
      return;
  }
}
