// The whole door, from the menu on, fed a caller's byte stream over the
// test fakes (line, console, clock): the wall, the line editor, the yes/no
// selector, the sysop's chat and the post. Input: byte 0 chooses ANSI (bit
// 0), whether the sysop ends the chat with a second Alt-C (bit 1), whether
// the caller stays on the line when the bytes run out (bit 2: the
// inactivity limit ends the call) instead of hanging up, and a time limit of
// 1 minute instead of 60 (bit 3); bytes 1-2 give the moment of the sysop's
// Alt-C (ms after the start); the rest is what the caller sends.
//
// What must hold, whatever the caller sends:
// - no crash and no sanitizer report;
// - row 25 of the local screen is what the status line alone draws: its
//   fixed parts exactly, its minutes field a minutes text the call can show
//   (caller bytes never paint the sysop's status row);
// - the status line's own fields (node, name, colours, limits) never change;
// - the door ends with code 0, and a post script is left exactly when the
//   one-liner was posted, whose form data decodes back to the text typed
//   (in UTF-8, as the list is).
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/menu.h"
#include "app/settings.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/setup/lifecycle.h"
#include "doorkit/supervision/inactivity.h"
#include "doorkit/supervision/status_line.h"
#include "doorkit/terminal/output.h"
#include "fuzz_support.h"
#include "platform/door_end.h"
#include "platform/program_end.h"
#include "pure/cp437.h"
#include "pure/keys.h"

namespace {

constexpr char kList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<oneliners>\r\n"
    "  <oneliner>\r\n    <id>1</id>\r\n    <text>|14Colours |12work</text>\r\n"
    "    <alias>Pixel</alias>\r\n    <bbsname>The Neon Cave</bbsname>\r\n"
    "    <posted>2026-12-02 20:12</posted>\r\n  </oneliner>\r\n"
    "  <oneliner>\r\n    <id>2</id>\r\n    <text>Fish &amp; chips</text>\r\n"
    "    <alias>Marge</alias>\r\n    <bbsname>Seaside Node</bbsname>\r\n"
    "    <posted>2026-12-04 20:14</posted>\r\n  </oneliner>\r\n</oneliners>\r\n";
constexpr char kCaller[] = "Fuzz Caller";
constexpr std::uint8_t kNode = 3;

// The status line's own fields, as set up.
struct StatusFields {
  std::uint8_t node, fore, back, low;
  bool on;
  std::int16_t limit;
  std::string name;
  static StatusFields Now() {
    return {door.nodeNumber,   door.statusFore,       door.statusBack,    door.lowTimeMinutes,
            door.statusLineOn, door.timeLimitMinutes, door.userName.str()};
  }
  bool operator==(const StatusFields&) const = default;
};
StatusFields g_fields;

// A minutes field ("5  mins", "45 mins", "120mins") showing a value the call
// can have shown: from the minutes left now up to the limit.
bool PlausibleMinutes(const std::string& field) {
  std::size_t digits = 0;
  while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') ++digits;
  if (digits == 0 || digits > 3) return false;
  int value = std::stoi(field.substr(0, digits));
  const char* unit = value <= 9 ? "  mins" : value <= 99 ? " mins" : "mins";
  return field.substr(digits) == unit && value >= MinutesLeft() && value <= g_fields.limit;
}

// Row 25 against what the status line alone draws there.
void CheckStatusRow() {
  if (!(StatusFields::Now() == g_fields)) std::abort();
  ScreenModel shown = TheScreen();
  bool frame = door.statusNeedsFrame, check = door.timeCheckOn;
  door.statusNeedsFrame = true;
  door.timeCheckOn = false;
  DrawStatusLine();
  ScreenModel drawn = TheScreen();
  TheScreen() = shown;
  door.statusNeedsFrame = frame;
  door.timeCheckOn = check;

  std::string minutes;
  for (int col = 1; col <= ScreenModel::kCols; ++col) {
    const Cell& got = shown.at(col, 25);
    const Cell& want = drawn.at(col, 25);
    if (col >= 73 && col <= 79) {
      if (got.attr != want.attr) std::abort();
      minutes.push_back(static_cast<char>(got.ch));
    } else if (!(got == want)) {
      std::abort();
    }
  }
  if (minutes != std::string(7, ' ') && !PlausibleMinutes(minutes)) std::abort();
}

// The sysop's side: the fake keyboard, and the check at every paint.
class CheckingConsole final : public ConsoleBackend {
 public:
  explicit CheckingConsole(FakeConsole& keys) : keys_(keys) {}
  bool KeyWaiting() override { return keys_.KeyWaiting(); }
  std::uint8_t ReadKey() override { return keys_.ReadKey(); }
  int KeyboardFd() const override { return -1; }
  int KeyDeadlineMs() override { return -1; }
  bool KeyboardGone() const override { return keys_.KeyboardGone(); }
  void Present(ScreenModel& model) override {
    keys_.Present(model);
    CheckStatusRow();
  }
  void SysopMessage(std::string_view line) override { keys_.SysopMessage(line); }
  void Restore() override {}

 private:
  FakeConsole& keys_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of one field of the script's form data, percent-decoded; a
// malformed form or a missing field aborts.
std::string FormField(const std::string& script, std::string_view name) {
  std::size_t start = script.find(" -d '");
  if (start == std::string::npos) std::abort();
  start += 5;
  std::size_t end = script.find('\'', start);
  if (end == std::string::npos) std::abort();
  std::string form = script.substr(start, end - start);
  std::string key = std::string(name) + "=";
  std::size_t at = form.rfind(key, 0) == 0 ? 0 : form.find("&" + key);
  if (at == std::string::npos) std::abort();
  at += at == 0 ? key.size() : key.size() + 1;
  std::string value;
  for (std::size_t i = at; i < form.size() && form[i] != '&'; ++i) {
    if (form[i] != '%') {
      value.push_back(form[i]);
      continue;
    }
    if (i + 2 >= form.size() || Hex(form[i + 1]) < 0 || Hex(form[i + 2]) < 0) std::abort();
    value.push_back(static_cast<char>(Hex(form[i + 1]) * 16 + Hex(form[i + 2])));
    i += 2;
  }
  return value;
}

// The door as DoorStart leaves it for a remote caller, without the files
// and the line DoorStart would open.
void StartCall(std::uint8_t flags, std::string_view stream) {
  fuzz::AttachRecordingLine((flags & 1) != 0, stream).hangUpWhenDry = (flags & 4) == 0;
  door.userName = kCaller;
  door.nodeNumber = kNode;
  door.bbsName = "Fuzz BBS";
  door.timeLimitMinutes = (flags & 8) != 0 ? 1 : 60;
  door.timeCheckOn = true;
  door.lowTimeMinutes = 1;
  door.statusNeedsFrame = true;
  SetExitProcedure(DoorExitHandler);
  ConSetWindow(1, 1, 80, 24);
  MarkCallStart();
  g_fields = StatusFields::Now();
  DrawStatusLine();
  MarkActivity();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const std::string list = fuzz::WriteWorkFile("oneliners.xml", kList);
  static const std::string script = fuzz::WorkDir() + "/postquip.sh";
  unlink(script.c_str());
  settings.dataFileName = list;
  settings.scriptFileName = script;
  settings.serviceUser = "user";
  settings.servicePassword = "secret";
  settings.serviceBbsName = "Fuzz BBS";

  fuzz::FreshDoor();
  static CheckingConsole console(fuzz::TheFakeConsole());
  SetConsoleBackend(&console);
  std::uint8_t flags = data[0];
  std::int64_t altC = fuzz::TheFakeClock().Ms() + (data[1] << 8 | data[2]);
  fuzz::TheFakeConsole().TypeScan(ScanCode::kAltC, altC);
  if (data[0] & 2) fuzz::TheFakeConsole().TypeScan(ScanCode::kAltC, altC + 2000);

  int code = RunGuarded([&] {
    StartCall(flags, std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
    DoorSetFore(7);
    DoorClearScreen();
    MainMenu();
    SetDoorEnd(DoorEnd::kQuit);
    ExitProgram(0);
  });
  if (code != 0) std::abort();
  if (!(StatusFields::Now() == g_fields)) std::abort();

  struct stat st {};
  bool written = stat(script.c_str(), &st) == 0;
  if (written != (TheDoorEnd() == DoorEnd::kPosted)) std::abort();
  if (written) {
    std::string text = ReadFile(script);
    // The list is in UTF-8, so the post is too: the typed code page 437 text in UTF-8.
    if (FormField(text, "oneliner") != Cp437TextToUtf8(DoorEndDetail())) std::abort();
    if (FormField(text, "alias") != kCaller) std::abort();
    if (FormField(text, "bbsname") != "Fuzz BBS") std::abort();
  }
  SetCommLine(nullptr);
  return 0;
}
