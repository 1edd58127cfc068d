// The local ANSI interpreter: carries out the ANSI sequences inside the
// door's text on a ScreenModel (never on a real terminal), the way the kit's
// interpreter always has. It works one byte at a time, so a sequence may be
// split across any number of Put texts, and it owns all it keeps between
// them: the phase, the parameter bytes collected (at most 255), its own
// colours and bold, the saved cursor and attribute.
//
// Known: ESC A B C H K 7 8, CSI with the final letters A B C D H J K f m n r
// s u, tab stops at multiples of 8 and form feed. Every other escape byte is
// dropped or collected, so nothing of the text reaches a terminal: only the
// model changes. The cursor position report (CSI n) is its one answer, kept
// for whoever speaks to the caller (TakeReplies).
//
// Row 25 is the status line: CSI J 0/1 and CSI r clear and scroll inside
// rows 1 to 24 and leave that window in force.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pure/screen_model.h"
#include "pure/text.h"

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(ScreenModel& screen) : screen_(screen) {}
  AnsiInterpreter(const AnsiInterpreter&) = delete;
  AnsiInterpreter& operator=(const AnsiInterpreter&) = delete;

  // Carries out text on the screen.
  void Put(std::string_view text);
  // The answers made since the last call (cursor position reports), taken.
  std::string TakeReplies();
  // Back to the start: nothing pending, its colours white on black and not
  // bold, nothing saved, no answer kept.
  void Reset();

 private:
  // Where the interpreter stands between bytes.
  enum class Phase : std::uint8_t {
    kText,    // no escape pending
    kEscape,  // ESC seen, waiting for its command byte
    kCsi,     // ESC "[" seen, collecting parameters until a final letter
  };

  // The transition tables (ansi_interpreter.cpp), which name the handlers.
  friend struct AnsiTables;

  void PutByte(std::uint8_t byte);
  // Carries out the CSI sequence in params_ ended by finalLetter.
  void Command(std::uint8_t finalLetter);

  // What a byte does; every handler takes the byte that called it.
  void Show(std::uint8_t byte);
  void Tab(std::uint8_t);
  void FormFeed(std::uint8_t);
  void EscUp(std::uint8_t);
  void EscDown(std::uint8_t);
  void EscRight(std::uint8_t);
  void EscHome(std::uint8_t);
  void ClearRow(std::uint8_t);
  void EscSave(std::uint8_t);
  void EscRestore(std::uint8_t);
  void CursorMove(std::uint8_t final);
  void CursorPosition(std::uint8_t);
  void EraseDisplay(std::uint8_t);
  void SelectGraphicRendition(std::uint8_t);
  void CursorReport(std::uint8_t);
  void ScrollRegion(std::uint8_t);
  void CsiSave(std::uint8_t);
  void CsiRestore(std::uint8_t);

  void MoveBy(int columns, int rows);
  void SaveCursor();
  void RestoreCursor();
  void ClearRows(int first, int last);
  void ApplySgrValue(std::int16_t v);

  ScreenModel& screen_;
  Phase phase_ = Phase::kText;
  ShortStr params_;  // the bytes collected after CSI, at most 255
  bool bold_ = false;
  std::uint8_t fore_ = 15;  // its own colours, not the door's
  std::uint8_t back_ = 0;
  std::uint8_t savedColumn_ = 0;
  std::uint8_t savedRow_ = 0;
  std::uint8_t savedAttr_ = 0;
  std::string replies_;
};
