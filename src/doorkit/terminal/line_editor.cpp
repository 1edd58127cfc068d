#include "doorkit/terminal/line_editor.h"

#include <string>

#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen_redraw.h"
#include "platform/console.h"
#include "pure/caller_keys.h"
#include "pure/keys.h"

namespace {

constexpr std::size_t kTabWidth = 8;

// Which option the selector shows highlighted.
enum class Choice { None, Yes, No };

// A DoorYesNo's selector: its renderings and the visible width of the one
// now on screen, which the next redraw backs over.
struct Selector {
  std::string_view yesRendering;
  std::string_view noRendering;
  std::uint8_t widthOnScreen = 0;
};

std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// What the field takes: Backspace, Tab, Enter, and the characters of code
// page 437 that are not controls (ASCII 32-126, the letters, signs and lines
// 128-254; 255 is a no-break space that reads as a blank).
bool IsFieldKey(std::uint8_t key) {
  return key == Key::kBackspace || key == Key::kTab || key == Key::kReturn ||
         (key >= Key::kSpace && key < Key::kDelete) || (key >= 0x80 && key < 0xFF);
}

// The next key for the field, with the caller's Backspace (DEL) taken as one
// and the caller's key sequences and NULs dropped: a caller's arrow key must
// not type "[D". A sysop's key without a character (an arrow, F1) comes as a
// 0 and its scan code, and types neither: a NUL in a post is refused by the
// service and the post lost.
std::uint8_t NextFieldKey(CallerKeyFilter& callerKeys) {
  for (;;) {
    const std::uint8_t key = DoorGetTextKey();
    if (DoorLastKeyRemote()) {
      if (!callerKeys.Take(key)) continue;
    } else if (key == Key::kNul) {
      if (DoorScanCodeWaiting()) DoorGetChar();  // the scan code
      continue;
    }
    if (IsFieldKey(key)) return key;
  }
}

// The choice a key makes, after upper-casing: the left option for the ANSI
// cursor-left final, the local left-arrow scan code and Y; the right one for
// their counterparts and N.
Choice ChoiceOfKey(std::uint8_t key) {
  if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
  switch (key) {
    case 'D':
    case ScanCode::kLeft:  // 'K'
    case 'Y':
      return Choice::Yes;
    case 'C':
    case ScanCode::kRight:  // 'M'
    case 'N':
      return Choice::No;
    default:
      return Choice::None;
  }
}

// Backs over the rendering on screen and draws the chosen one in its place.
void DrawYesNo(Selector& selector, bool yesChosen) {
  DoorPut(Repeat(static_cast<char>(Key::kBackspace), selector.widthOnScreen));
  std::string_view rendering = yesChosen ? selector.yesRendering : selector.noRendering;
  DoorWrite(rendering);
  selector.widthOnScreen = VisibleLength(rendering);
}

}  // namespace

std::uint8_t LineInputEndColour(std::uint8_t fieldFore) {
  if (fieldFore <= 7) return static_cast<std::uint8_t>(fieldFore + 8);
  if (fieldFore == 8) return 15;
  return static_cast<std::uint8_t>(fieldFore - 8);
}

void DoorLineInput(ShortStr& text, std::uint8_t length, std::uint8_t fore, std::uint8_t back) {
  const std::uint8_t endFore = LineInputEndColour(fore);
  const std::uint8_t entryFore = door.curFore;
  const std::uint8_t entryBack = door.curBack;

  // The console wraps as soon as column 80 is written, and backspaces cannot
  // climb back a row, so the field's last cell must stay left of column 80.
  const unsigned column = ConCursorColumn();
  if (column + length > kScreenColumns)
    length = static_cast<std::uint8_t>(column >= kScreenColumns ? 0 : kScreenColumns - column);

  DoorSetColors(fore, back);
  DoorPut(Repeat(' ', length));
  DoorPut(Repeat(static_cast<char>(Key::kBackspace), length));

  const unsigned startColumn = ConCursorColumn();
  text.clear();
  // Drawn again after a chat (over the screen it stands on): the bar, the
  // text so far, the cursor after it, where typing goes on.
  const ScreenRedraw field(ScreenRedraw::Kind::kPart, [&text, length, fore, back] {
    DoorSetColors(fore, back);
    DoorPut(Repeat(' ', length));
    DoorPut(Repeat(static_cast<char>(Key::kBackspace), length));
    DoorPut(text.view());
  });

  CallerKeyFilter callerKeys;
  for (;;) {
    const std::uint8_t key = NextFieldKey(callerKeys);
    if (key == Key::kReturn) break;
    if (key == Key::kTab) {
      if (text.size() + kTabWidth <= length) {
        text += Repeat(' ', kTabWidth);
        DoorPut(Repeat(' ', kTabWidth));
      }
    } else if (key == Key::kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        DoorPut("\b \b");
      }
    } else if (text.size() < length) {
      // One byte, one cell; DoorPutByte shows a UTF-8 caller its glyph.
      text += static_cast<char>(key);
      DoorPutByte(key);
    }
  }

  // Redraw the text in the end colour over the bar, then blank the bar's rest
  // in the background that was in force before the field.
  DoorSetFore(endFore);
  DoorSetBack(entryBack);
  // Both runs stop after one field's width: in a window narrower than the
  // screen the cursor could wrap and never reach the column it waits for.
  for (unsigned n = 0; n < length && ConCursorColumn() > startColumn; ++n)
    DoorPutByte(Key::kBackspace);
  DoorPut(text.view());
  for (unsigned n = 0; n < length && startColumn + length > ConCursorColumn(); ++n) DoorPut(" ");
  DoorSetFore(entryFore);
  DoorNewLine();
  DoorSetColors(entryFore, entryBack);
}

std::string DoorLineInput(std::uint8_t length, std::uint8_t fore, std::uint8_t back) {
  ShortStr line;
  DoorLineInput(line, length, fore, back);
  return line.str();
}

bool DoorYesNo(std::string_view question, std::string_view yesRendering,
               std::string_view noRendering) {
  Selector selector{yesRendering, noRendering, VisibleLength(noRendering)};
  DoorWrite((ShortStr("|09") + question + noRendering).view());

  bool result = false;
  Choice choice = Choice::None;
  // After a chat: the question and the selector as they stood.
  const ScreenRedraw again(ScreenRedraw::Kind::kPart, [question, &choice, &selector] {
    std::string_view rendering =
        choice == Choice::Yes ? selector.yesRendering : selector.noRendering;
    DoorWrite((ShortStr("|09") + question + rendering).view());
    selector.widthOnScreen = VisibleLength(rendering);
  });
  for (;;) {
    const std::uint8_t key = DoorGetChar();
    if (Choice made = ChoiceOfKey(key); made != Choice::None) choice = made;
    // Once a choice exists every key redraws it, Enter and unknown keys too.
    if (choice == Choice::Yes) {
      DrawYesNo(selector, true);
      result = true;
    } else if (choice == Choice::No) {
      DrawYesNo(selector, false);
      result = false;
    }
    if (key == Key::kReturn) break;
  }
  DoorNewLine();
  return result;
}
