#include "app/menu.h"

#include <optional>
#include <string>

#include "app/compose.h"
#include "app/oneliner_list.h"
#include "app/service_host.h"
#include "app/spinner.h"
#include "pure/keys.h"
#include "pure/pipe_codes.h"
#include "quipwal/door.h"
#include "quipwal/keys.h"
#include "quipwal/output.h"
#include "quipwal/screen_redraw.h"
#include "service_texts.h"

void ShowBanner() {
  // The logo is drawn line by line, as it shows.
  // clang-format off
  DoorWrite("|15   ___   _   _  ___  ____  __        __    _     _     ");
  DoorWriteLn("|07  :: one-liner wall ::");
  DoorWrite("|15  / _ \\ | | | ||_ _||  _ \\ \\ \\      / /   / \\   | |    ");
  DoorWriteLn("|07   for every BBS");
  DoorWriteLn(
      "|15 | | | || | | | | | | |_) | \\ \\ /\\ / /   / _ \\  | |    |08 ...... |07write a line    ");
  DoorWriteLn(
      "|15 | |_| || |_| | | | |  __/   \\ V  V /   / ___ \\ | |___ |08 ...... |07sign your name  ");
  DoorWrite("|15  \\__\\_\\ \\___/ |___||_|       \\_/\\_/   /_/   \\_\\|_____|");
  DoorWriteLn("|08 ...... |07join the wall.  ");
  // clang-format on

  // The service line: the title, then colons up to and including column 79.
  // A title too long for that is cut, so the line never wraps.
  constexpr std::size_t kLastColumn = 79;
  constexpr std::size_t kAround = 4;  // ">> " before the title, a space after it
  std::string title = ServiceTitleText().substr(0, kLastColumn - kAround);
  std::string line = "|04>> |07" + title + " |08";
  line.append(kLastColumn - kAround - title.size(), ':');
  line += "|07";
  DoorWriteLn(line);
}

void ShowCredits() {
  DoorClearScreen();
  DoorNewLine();
  DoorNewLine();
  DoorWriteLn(CenterText("|15Vennick's Quipwall |07Version " QUIPWAL_VERSION).view());
  DoorNewLine();
  DoorWriteLn(CenterText(std::string("|07Home on the web: |11") + HomeWebAddress).view());
  DoorWriteLn(CenterText(std::string("|07Home BBS: |11") + HomeTelnetAddress).view());
  DoorNewLine();
  DoorWriteLn(CenterText("|08Thanks for calling!").view());
}

namespace {

void DrawProgressStep(int p) {
  DoorGotoXY(20, 23);
  DoorWrite("|15Waiting: ");
  int filled = p / 5;
  for (int i = 0; i < filled; ++i) DoorWrite("|01\xB1");
  for (int i = filled; i < 20; ++i) DoorWrite("|09\xB0");
  DoorWrite("|15 ");
  DoorWrite(IntToStr(static_cast<std::int16_t>(p)).view());
  DoorWrite("|13% |15Complete");
}

}  // namespace

// A step is drawn only once the line has sent what went before it, and the
// last step always: a slow line ends showing the full bar without queueing
// a hundred drawings (22 KB, eleven seconds at 19200 bps) before the caller
// is back at the BBS. The waits between steps run as ever.
void ShowProgress() {
  for (int p = 1; p <= 100; ++p) {
    if (p == 100 || !DoorOutputWaiting()) DrawProgressStep(p);
    DoorPause(3);
  }
}

namespace {

// Row 24's names of the page keys, when the list holds more than one page.
constexpr const char* kPageKeys = "|07(|15O|07)lder / (|15N|07)ewer";

// The menu's screen; its wall from the line-end check's bytes when given.
void DrawMenuScreen(const CheckedList* checked) {
  DoorClearScreen();
  ShowBanner();
  DoorWriteLn(kSeparator);
  if (checked) {
    ShowOnelinersFrom(*checked);
  } else {
    ShowOneliners();
  }
  // The page keys below the prompt, so the prompt's own row stays as it is.
  if (WallHasPages()) {
    DoorGotoXY(1, 24);
    DoorWrite(CenterText(kPageKeys).view());
    // Without ANSI nothing moves: the keys stand on a line above the prompt.
    if (!DoorCallInfo().ansi) DoorNewLine();
  }
  DoorGotoXY(1, 23);
  DoorWrite(CenterText("|07(|15A|07)dd Oneliner, (|15Q|07)uit / [|15ENTER|07] Quit").view());
}

}  // namespace

void ShowMenuScreen() {
  DrawMenuScreen(nullptr);
}

namespace {

std::uint8_t UpperKey(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

// O and N page the wall only while there is more than one page (the keys
// are named then); otherwise they are dropped like any other key.
bool IsMenuKey(std::uint8_t key) {
  key = UpperKey(key);
  if (key == 'O' || key == 'N') return WallHasPages();
  return key == Key::kReturn || key == 'A' || key == 'Q';
}

}  // namespace

void MainMenu(std::optional<CheckedList> firstWall) {
  SelectNewestPage();
  std::uint8_t remembered = 0;
  while (remembered != 'Q') {
    DoorSetActivity(DoorActivity::kMenu);
    // The first wall from the line-end check's bytes; every later one, and
    // every redraw, reads the list anew.
    DrawMenuScreen(firstWall ? &*firstWall : nullptr);
    firstWall.reset();
    std::uint8_t key = 0;
    {
      // After a chat: the banner, the wall's page and the prompt again.
      const ScreenRedraw menu(ScreenRedraw::Kind::kScreen, ShowMenuScreen);
      // Every other key is dropped silently.
      key = UpperKey(WaitKeySpinFor(40, IsMenuKey));
    }
    // Another page of the wall is no pass of the menu: no credits.
    if (key == 'O') {
      SelectOlderPage();
      continue;
    }
    if (key == 'N') {
      SelectNewestPage();
      continue;
    }
    remembered = key;
    if (key == 'A') {
      ComposeOneliner();
      DoorSetActivity(DoorActivity::kMenu);
    }
    if (key == Key::kReturn) remembered = 'Q';
    ShowCredits();
    ShowProgress();
  }
}
