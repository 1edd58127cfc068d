#include "doorkit/terminal/output.h"

#include <array>

#include "doorkit/setup/door_state.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "pure/ansi_codes.h"
#include "pure/cp437.h"

namespace {

// A UTF-8 caller's output is made in pieces of this many bytes at most.
constexpr std::size_t kUtf8Piece = 1024;

// Every byte the door shows the caller passes here. A UTF-8 caller gets the
// upper half of code page 437 as the characters its glyphs are; 0-127, and
// so every escape sequence, go as they are.
void ToCaller(std::string_view bytes) {
  if (door.localMode) return;
  if (!door.utf8Caller) {
    CommWrite(bytes);
    return;
  }
  std::array<char, kUtf8Piece> piece;
  while (!bytes.empty()) CommWrite({piece.data(), Cp437TextToUtf8Into(bytes, piece)});
}

}  // namespace

void LocalPut(std::string_view text) {
  std::string replies = ConPutAnsi(text);
  if (!replies.empty() && !door.localMode) CommWrite(replies);
}

namespace {

void LocalText(std::string_view text) {
  if (door.ansiOn) {
    LocalPut(text);
  } else {
    ConWrite(text);
  }
}

}  // namespace

std::string DoorCallerBytes(std::string_view text) {
  if (door.localMode) return {};
  if (!door.utf8Caller) return std::string(text);
  std::string bytes;
  std::array<char, kUtf8Piece> piece;
  while (!text.empty()) bytes.append(piece.data(), Cp437TextToUtf8Into(text, piece));
  return bytes;
}

void DoorPutLocal(std::string_view text) {
  LocalText(text.substr(0, ShortStr::kCapacity));
}

std::string DoorGotoBytes(std::uint8_t column, std::uint8_t row) {
  if (!door.ansiOn || door.localMode) return {};
  return AnsiGotoSequence(column, row);
}

void DoorPut(std::string_view text) {
  // At most a ShortStr's worth, as ever; cut in place, not copied.
  text = text.substr(0, ShortStr::kCapacity);
  ToCaller(text);
  LocalText(text);
}

void DoorPutByte(std::uint8_t byte) {
  char c = static_cast<char>(byte);
  DoorPut(std::string_view(&c, 1));
}

void DoorPutLine(std::string_view text) {
  text = text.substr(0, ShortStr::kCapacity);
  ToCaller(text);
  ToCaller("\r\n");
  if (door.ansiOn) {
    LocalPut(text);
    LocalPut("\n\r");
  } else {
    ConWrite(text);
    ConWriteLn("");
  }
}

void DoorNewLine() {
  DoorPutLine("");
}

void DoorWrite(std::string_view text) {
  // At most a ShortStr's worth, cut in place: no copy of every text.
  PipeScanner scanner(text.substr(0, ShortStr::kCapacity));
  PipePiece piece;
  while (scanner.Next(piece)) {
    switch (piece.kind) {
      case PipePiece::Kind::kText:
        // Whole: the same bytes and cells as one byte at a time.
        DoorPut(piece.text);
        break;
      case PipePiece::Kind::kFore:
        DoorSetFore(piece.colour);
        break;
      case PipePiece::Kind::kBack:
        DoorSetBack(piece.colour);
        break;
      case PipePiece::Kind::kNewLine:
        DoorNewLine();
        break;
    }
  }
}

void DoorWriteLn(std::string_view text) {
  DoorWrite(text);
  DoorNewLine();
}

void DoorClearScreen() {
  if (!door.ansiOn) {
    DoorNewLine();
    return;
  }
  ToCaller(kAnsiClearScreen);
  ToCaller(kAnsiCursorHome);
  ConClearWindow();
}

void DoorSetFore(std::uint8_t colour) {
  if (!door.ansiOn) return;
  ConSetFore(colour);
  ToCaller(AnsiForeSequence(colour, door.curBack));
  door.curFore = colour;
}

void DoorSetBack(std::uint8_t colour) {
  if (!door.ansiOn) return;
  ConSetBack(colour);
  ToCaller(AnsiBackSequence(colour));
  door.curBack = colour;
}

void DoorSetColors(std::uint8_t fore, std::uint8_t back) {
  DoorSetFore(fore);
  DoorSetBack(back);
}

void DoorGotoXY(std::uint8_t column, std::uint8_t row) {
  if (!door.ansiOn) return;
  ConMoveCursor(column, row);
  ToCaller(AnsiGotoSequence(column, row));
}

// The local screen's cursor is the caller's too: both are only ever moved
// by the same output.
std::uint8_t DoorCursorColumn() {
  return ConCursorColumn();
}

std::uint8_t DoorCursorRow() {
  return ConCursorRow();
}

bool DoorOutputWaiting() {
  return !door.localMode && CommOutputQueued() > 0;
}
