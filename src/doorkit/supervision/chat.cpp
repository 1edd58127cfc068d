#include "doorkit/supervision/chat.h"

#include <string_view>

#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "pure/keys.h"

namespace {

constexpr std::uint8_t kSysopColour = 9;    // light blue
constexpr std::uint8_t kCallerColour = 12;  // light red
// A cursor past this column wraps the word being typed to the next line.
constexpr std::uint8_t kWrapAfterColumn = 78;
// Longer words are left where they are; the screens wrap them themselves.
constexpr std::size_t kLongestWrappedWord = 20;

// Per-chat state.
struct ChatState {
  bool lastSource = false;      // whether the previous key was the caller's
  ShortStr word;                // typed since the last space or carriage return
  std::uint8_t wordColumn = 0;  // column just after the last space on the line; 0 none
};

// Moves a short word that reached the right margin to the start of a new line.
void WrapWord(ChatState& chat) {
  if (ConCursorColumn() <= kWrapAfterColumn) return;
  if (chat.word.empty() || chat.word.size() > kLongestWrappedWord) return;
  if (chat.wordColumn == 0) {
    // No space on this line to break at: just go on below.
    DoorNewLine();
    chat.word.clear();
    return;
  }
  while (ConCursorColumn() > chat.wordColumn) DoorPut("\b \b");
  DoorNewLine();
  DoorPut(chat.word.view());
}

// Echoes one key and keeps the word and its column up to date.
void ChatKey(ChatState& chat, std::uint8_t key) {
  const bool remote = DoorLastKeyRemote();
  if (remote != chat.lastSource) {
    // With a caller present the sysop's keys are those not from the line;
    // in local mode no key is the caller's and all stays light blue.
    DoorSetFore(remote == door.localMode ? kSysopColour : kCallerColour);
    chat.lastSource = remote;
  }
  DoorPutByte(key);
  switch (key) {
    case Key::kBackspace:
      DoorPut(" \b");
      if (!chat.word.empty()) chat.word.pop_back();
      break;
    case Key::kReturn:
      DoorPutByte(Key::kLineFeed);
      chat.word.clear();
      chat.wordColumn = 0;
      break;
    case Key::kSpace:
      chat.wordColumn = ConCursorColumn();
      chat.word.clear();
      break;
    default:
      chat.word += static_cast<char>(key);
      break;
  }
  WrapWord(chat);
}

}  // namespace

void DoorChat() {
  DoorSetBack(0);
  DoorNewLine();
  DoorWriteLn("|01[|09You are now in CHAT, ALT-C quits|01]");
  DoorSetFore(kSysopColour);

  ChatState chat;
  for (;;) {
    std::uint8_t key = DoorGetTextKey();
    // A second Alt-C arrives as a 0 with the end asked for; not echoed.
    if (key == Key::kEscape || DoorChatEndRequested()) break;
    ChatKey(chat, key);
  }

  if (!chat.word.empty()) DoorNewLine();
  DoorWriteLn("|13Chat with ya later..");
}
