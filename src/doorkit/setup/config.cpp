#include "doorkit/setup/config.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/setup/door_services.h"
#include "doorkit/setup/door_state.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/wait.h"
#include "pure/keys.h"
#include "pure/text.h"

namespace {

constexpr std::uint8_t kLightRed = 12;
constexpr char kQuote = '"';
constexpr int kConfigErrorWaitMs = 2000;

// One door, one configuration and one command line: config.h is the
// interface of what they gave.
bool g_nodeSwitchGiven = false;
// The configuration's lines after the kit's four, for the application.
constexpr int kKitLines = 4;
// As many as the door asked for (none past kMostAppConfigLines).
std::vector<ShortStr> g_appLines;

// The accepted texts of configuration line 4 ("0" means no locked rate).
// Texts held in place, not pointed to: the table needs no relocation at start.
struct RateText {
  char text[7];
  std::int32_t rate;
};
constexpr RateText kAcceptedRates[] = {
    {"0", 0},         {"2400", 2400},   {"4800", 4800},   {"9600", 9600},
    {"19200", 19200}, {"38400", 38400}, {"57600", 57600}, {"115200", 115200},
};

// A configuration line the door cannot work with: two lines for the sysop, a
// plain bell (not the fatal two-tone beep), time to read them, code 1.
[[noreturn]] void ConfigError(const std::string& first, std::string_view second) {
  SetDoorEnd(DoorEnd::kSetUpError);
  ConSetFore(kLightRed);
  const char bell = static_cast<char>(Key::kBell);
  ConWrite(std::string_view(&bell, 1));
  ConSysopLine(first);
  ConSysopLine(second);
  WaitMs(kConfigErrorWaitMs);
  ExitProgram(1);
}

std::string Quoted(std::string_view text) {
  std::string s(1, kQuote);
  s.append(text);
  s.push_back(kQuote);
  return s;
}

// The drop file kind named by an upper-cased, trimmed line 3; 0 when none.
std::uint8_t DropKindOf(const ShortStr& type) {
  if (type == "LOCAL") return kDropLocal;
  if (type == "DOOR.SYS") return kDropDoorSys;
  if (type == "DORINFO.DEF") return kDropDorinfo;
  if (type == "DOOR32.SYS") return kDropDoor32;
  return 0;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The node number of a /N switch's value: low 8 bits, 0 when not a number.
std::uint8_t NodeOfSwitch(const ShortStr& value) {
  return static_cast<std::uint8_t>(ParseNumber(UpperStr(value)).value);
}

}  // namespace

bool NodeSwitchGiven() {
  return g_nodeSwitchGiven;
}

std::string ConfigLine(int number) {
  if (number <= kKitLines || number > kKitLines + kMostAppConfigLines) return {};
  auto index = static_cast<std::size_t>(number - kKitLines - 1);
  return index < g_appLines.size() ? g_appLines[index].str() : std::string();
}

void ReadDoorConfig() {
  g_appLines.clear();
  door.sysopFirstName.clear();
  door.sysopLastName.clear();
  door.bbsName.clear();
  door.dropFileKind = kDropLocal;
  door.lockedBaud = 0;

  TextFile file;
  if (const int err = file.Open(door.configFileName.str()); err != 0) {
    ConSetFore(kLightRed);
    // The message is the same for every failure; the log says which it was.
    DoorFatal("HEY! Can't Load " + Quoted(door.configFileName) + ", which is the Config File!",
              ErrorReason(err));
  }
  ShortStr line1 = file.ReadLine();
  ShortStr line2 = file.ReadLine();
  ShortStr line3 = file.ReadLine();
  ShortStr line4 = file.ReadLine();

  door.bbsName = Trim(line1);
  line2 = Trim(line2);
  door.sysopFirstName = SplitFirst(' ', line2);
  door.sysopLastName = line2;
  line3 = UpperStr(Trim(line3));
  line4 = Trim(line4);

  // The type is judged before the rate: a file with both wrong names the type.
  std::uint8_t kind = DropKindOf(line3);
  if (kind == 0)
    ConfigError("The Drop file type you specified, " + Quoted(line3) + ", is not valid!",
                "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS.");
  door.dropFileKind = kind;

  const RateText* accepted = nullptr;
  for (const RateText& r : kAcceptedRates)
    if (line4 == r.text) accepted = &r;
  // The message names the configuration file, not the rejected rate.
  if (accepted == nullptr)
    ConfigError("BPS Rate in config file, " + Quoted(door.configFileName) + ", is not valid!",
                "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200.");
  door.lockedBaud = accepted->rate;

  // Only as many as the application wants: a line past them could cost one
  // more read, to find the file's end.
  int kept = std::min<int>(door.appConfigLines, kMostAppConfigLines);
  for (int i = 0; i < kept; ++i) g_appLines.emplace_back(file.ReadLine());
  file.Close();
  ParseCommandLine();
}

int NodeNamedBySwitches() {
  int node = 0;
  for (int i = 1; i <= ArgCount(); ++i) {
    ShortStr arg = ArgText(i);
    if (arg.size() >= 2 && arg[0] == '/' && AsciiUpper(arg[1]) == 'N')
      node = NodeOfSwitch(Copy(arg, 3, ShortStr::kCapacity));
  }
  return node;
}

void ParseCommandLine() {
  door.dropFilePath.clear();
  g_nodeSwitchGiven = false;
  for (int i = 1; i <= ArgCount(); ++i) {
    ShortStr arg = ArgText(i);
    if (arg.size() < 2 || arg[0] != '/') continue;
    // Only the letter is case-blind: paths keep their case, since the file
    // system is case-sensitive ("/home/bbs/node1" is not "/HOME/BBS/NODE1").
    char letter = AsciiUpper(arg[1]);
    ShortStr value = Copy(arg, 3, ShortStr::kCapacity);
    switch (letter) {
      case 'B':
        // Recognised so that it is not mistaken for anything else; the
        // line's rate is the drop file's (lockedBaud stays line 4's).
        break;
      case 'D':
        door.dropFilePath = value;
        if (value.empty() || value.back() != '/') door.dropFilePath += '/';
        break;
      case 'L':
        door.dropFileKind = kDropLocal;
        break;
      case 'N':
        door.nodeNumber = NodeOfSwitch(value);
        g_nodeSwitchGiven = true;
        break;
      case 'S':
        door.stdioLine = true;
        break;
      case 'P':
        door.serialDevice = value;
        break;
      case 'U':
        door.utf8Caller = true;
        break;
      default:
        break;
    }
  }
}
