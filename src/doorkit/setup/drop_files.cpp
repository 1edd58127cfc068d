#include "doorkit/setup/drop_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "doorkit/setup/config.h"
#include "doorkit/setup/door_services.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "platform/console_read.h"
#include "platform/error_text.h"
#include "platform/file_lookup.h"
#include "platform/files.h"
#include "platform/process.h"
#include "pure/text.h"

namespace {

constexpr std::int16_t kMaxMinutesLeft = 999;

// DOOR32.SYS comm types.
constexpr std::int32_t kCommLocal = 0;
constexpr std::int32_t kCommSerial = 1;
constexpr std::int32_t kCommTelnet = 2;

std::uint16_t Low16(std::int32_t v) {
  return static_cast<std::uint16_t>(v);
}
std::int16_t Low16Signed(std::int32_t v) {
  return static_cast<std::int16_t>(Low16(v));
}

std::int32_t NumberOf(std::string_view text) {
  return ParseNumber(text).value;
}

// Opens a drop file from the /D directory, or ends the program with
// "HEY! <name> Can't be opened for input!" (localMode is still true then, so
// the exit handler leaves the comm port alone).
// The exact name is tried first; only when it is not there is the
// directory listed for the name in another case.
void OpenDropFile(TextFile& file, const std::string& name) {
  std::string path = door.dropFilePath.str() + name;
  int err = file.Open(path);
  if (err == ENOENT) {
    std::string found = FindFileIgnoringCase(door.dropFilePath.str(), name);
    if (found != path) err = file.Open(path = found);
  }
  if (err != 0) DoorFatal("HEY! " + name + " Can't be opened for input!", ErrorReason(err));
  door.dropFileUsed = path;
}

// One leading space off, then every trailing space (DORINFOn.DEF numbers).
ShortStr Tidy(const ShortStr& line) {
  ShortStr s = (!line.empty() && line[0] == ' ') ? Copy(line, 2, ShortStr::kCapacity) : line;
  return TrimRight(s);
}

// The full-name split of DOOR.SYS and DOOR32.SYS: the first word, then the
// other words run together without their spaces.
void SplitFullName(const ShortStr& name) {
  door.userFirstName.clear();
  door.userLastName.clear();
  ShortStr upper = UpperStr(name);
  bool afterSpace = false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = upper[i];
    if (!afterSpace) {
      if (c == ' ')
        afterSpace = true;
      else
        door.userFirstName += c;
    } else if (c != ' ') {
      door.userLastName += c;
    }
  }
}

// A minutes-left line: the number between any spaces or tabs (hosts pad
// it), capped at 999. A run of digits too long for 32 bits is as many
// minutes as any: capped too, not taken as none, which would end the call at
// once. A negative count stays negative (no time left).
std::int16_t MinutesLeft(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  ParsedNumber parsed = ParseNumber(text);
  if (!parsed.ok) {
    const bool digits = text.find_first_not_of("0123456789") == std::string_view::npos;
    return digits ? kMaxMinutesLeft : 0;
  }
  return static_cast<std::int16_t>(
      std::clamp<std::int32_t>(parsed.value, INT16_MIN, kMaxMinutesLeft));
}

// The caller's terminal from a DOOR32.SYS emulation number.
std::uint8_t GraphicsOfEmulation(std::int32_t emulation) {
  switch (emulation) {
    case 1:  // ANSI
    case 2:  // AVATAR: the door speaks no AVATAR, and every AVATAR terminal does ANSI
    case 4:  // the best the terminal can do
      return kGraphicsAnsi;
    case 3:
      return kGraphicsRip;
    default:  // 0 ASCII, and whatever the door does not know
      return kGraphicsAscii;
  }
}

}  // namespace

void ReadDropFile() {
  door.baudRate = 0;
  switch (door.dropFileKind) {
    case kDropLocal:
      LocalLogon();
      break;
    case kDropDoorSys:
      ReadDoorSys();
      break;
    case kDropDorinfo:
      ReadDorinfo();
      break;
    case kDropDoor32:
      ReadDoor32();
      break;
    default:
      break;
  }
  // Hosts that hand the door its caller on standard input and output write
  // "COM0:" or "0 BAUD" into the drop file; /S says there is a caller anyway.
  if (door.stdioLine && door.dropFileKind != kDropLocal) door.localMode = false;
  // Drop files count ports from 1, the line layer from 0.
  door.commPort = static_cast<std::int16_t>(door.commPort - 1);
  door.userFirstName = UpperStr(door.userFirstName);
  door.userLastName = UpperStr(door.userLastName);
  if (door.nodeNumber == 0) door.nodeNumber = 1;
}

void ReadDorinfo() {
  std::string name =
      "DORINFO" + IntToStr(static_cast<std::uint16_t>(door.nodeNumber)).str() + ".DEF";
  TextFile file;
  OpenDropFile(file, name);
  door.localMode = false;

  for (int i = 1; i <= 3; ++i) file.ReadLine();  // BBS and sysop: the configuration has them
  // "COM1": the fourth character alone is the port.
  ShortStr port = file.ReadLine();
  door.commPort = Low16Signed(NumberOf(Copy(port, 4, 1)));
  if (door.commPort == 0) door.localMode = true;

  // "2400 BAUD,N,8,1": the rate is everything before the one character in
  // front of BAUD, so "2400BAUD" loses its last digit and "2400  BAUD" is no
  // number at all; both are what DOS doors have always made of them.
  ShortStr rateLine = UpperStr(file.ReadLine());
  std::size_t p = Pos("BAUD", rateLine);
  ShortStr rate = p >= 3 ? Copy(rateLine, 1, p - 2) : ShortStr();
  if (!rate.empty() && rate[0] == ' ') rate = Copy(rate, 2, ShortStr::kCapacity);
  door.baudRate = Low16(NumberOf(rate));
  if (door.baudRate == 0) door.localMode = true;

  file.ReadLine();
  door.userFirstName = file.ReadLine();
  door.userLastName = file.ReadLine();
  door.userLocation = file.ReadLine();

  std::int32_t graphics = NumberOf(Tidy(file.ReadLine()));
  switch (static_cast<std::uint8_t>(graphics)) {
    case 0:
      door.graphicsMode = kGraphicsAscii;
      break;
    case 1:
      door.graphicsMode = kGraphicsAnsi;
      break;
    case 2:
      door.graphicsMode = kGraphicsRip;
      break;
    default:
      // Kept as it is: 3 or more still switches ANSI on.
      door.graphicsMode = static_cast<std::uint8_t>(graphics);
      break;
  }
  door.securityLevel = Low16Signed(NumberOf(Tidy(file.ReadLine())));
  // Capped as DOOR.SYS's are: 40000 would wrap to a negative count.
  door.timeLimitMinutes = MinutesLeft(Tidy(file.ReadLine()));
  file.Close();

  door.userName = door.userFirstName;
  if (!door.userLastName.empty()) door.userName = door.userFirstName + ' ' + door.userLastName;
  door.userFirstName = UpperStr(door.userFirstName);
  door.userLastName = UpperStr(door.userLastName);
}

void ReadDoorSys() {
  TextFile file;
  OpenDropFile(file, "DOOR.SYS");

  // "COM2:": "COM" off, then the colon (the second character of the rest).
  // "COM10:" leaves "1:", no number, so the door runs locally.
  ShortStr port = Copy(file.ReadLine(), 4, ShortStr::kCapacity);
  ShortStr digits = Copy(port, 1, 1) + Copy(port, 3, ShortStr::kCapacity).view();
  door.commPort = Low16Signed(NumberOf(digits));
  door.localMode = door.commPort == 0;

  for (int i = 2; i <= 4; ++i) file.ReadLine();
  // 115200 keeps its low 16 bits (49664); the line layer knows that value.
  door.baudRate = Low16(NumberOf(file.ReadLine()));

  for (int i = 6; i <= 9; ++i) file.ReadLine();
  door.userName = file.ReadLine();
  SplitFullName(door.userName);
  door.userLocation = file.ReadLine();

  for (int i = 12; i <= 14; ++i) file.ReadLine();
  door.securityLevel = Low16Signed(NumberOf(file.ReadLine()));

  for (int i = 16; i <= 18; ++i) file.ReadLine();
  door.timeLimitMinutes = MinutesLeft(file.ReadLine());

  ShortStr graphics = file.ReadLine();
  if (graphics == "GR")
    door.graphicsMode = kGraphicsAnsi;
  else if (graphics == "RIP")
    door.graphicsMode = kGraphicsRip;
  else
    door.graphicsMode = kGraphicsAscii;
  file.Close();
}

void ReadDoor32() {
  TextFile file;
  OpenDropFile(file, "DOOR32.SYS");

  // Numbers here are written by today's hosts, which may pad them: the
  // surrounding spaces go before ParseNumber judges them.
  ShortStr commLine = Trim(file.ReadLine());
  ParsedNumber comm = ParseNumber(commLine);
  // Only a plain 0 is a local call; any other value, or none, is taken as
  // telnet, so a caller is never ignored because of a damaged first line.
  std::int32_t commType = kCommTelnet;
  if (comm.ok && comm.value == kCommLocal) commType = kCommLocal;
  if (comm.ok && comm.value == kCommSerial) commType = kCommSerial;
  door.commType = commType;

  // The handle is trusted only as a descriptor the BBS really handed over:
  // a number naming a descriptor the door opened itself would be misused.
  ParsedNumber handle = ParseNumber(Trim(file.ReadLine()));
  door.commHandle = (handle.ok && DescriptorWasInherited(handle.value)) ? handle.value : -1;

  door.baudRate = Low16(NumberOf(Trim(file.ReadLine())));
  file.ReadLine();  // BBS software
  file.ReadLine();  // user record number
  ShortStr realName = file.ReadLine();
  ShortStr handleName = file.ReadLine();
  door.securityLevel = Low16Signed(NumberOf(Trim(file.ReadLine())));
  door.timeLimitMinutes = MinutesLeft(Trim(file.ReadLine()));
  door.graphicsMode = GraphicsOfEmulation(NumberOf(Trim(file.ReadLine())));
  ParsedNumber node = ParseNumber(Trim(file.ReadLine()));
  if (node.ok && !NodeSwitchGiven()) door.nodeNumber = static_cast<std::uint8_t>(node.value);
  file.Close();

  // Callers post under their handle; the real name is for the BBS alone.
  door.userName = Trim(handleName).empty() ? realName : handleName;
  SplitFullName(door.userName);

  // The caller's line is the handed-over descriptor, not a numbered port:
  // commPort is 0 for a local call (no port, -1 once counted from 0) and 1
  // for a remote one (port 0, the first line), so code that only asks
  // "is there a port" sees one. The line layer uses commType and commHandle.
  door.localMode = commType == kCommLocal;
  door.commPort = door.localMode ? 0 : 1;
}

void LocalLogon() {
  // A first argument that is a positive number names the node ("/L" is none).
  ParsedNumber node = ParseNumber(ArgText(1));
  if (node.ok && node.value > 0) door.nodeNumber = static_cast<std::uint8_t>(node.value);

  door.localMode = true;
  door.graphicsMode = kGraphicsAnsi;
  door.ansiOn = true;
  door.timeLimitMinutes = 120;
  door.securityLevel = 255;

  ConWriteLn("");
  DoorWriteLn("|09Running door locally|11....");
  DoorWrite("|11Enter your name |03[|05hit enter for " + door.sysopFirstName.str());
  if (!door.sysopLastName.empty())
    DoorWriteLn(" " + door.sysopLastName.str() + "|03]");
  else
    DoorWriteLn("|03]");
  DoorWrite("|15>|07 ");

  ShortStr typed = Trim(ConReadLine());
  if (typed.empty()) {
    door.userFirstName = UpperStr(door.sysopFirstName);
    door.userLastName = UpperStr(door.sysopLastName);
    door.userName = door.sysopFirstName;
    if (!door.sysopLastName.empty()) door.userName = door.sysopFirstName + ' ' + door.sysopLastName;
  } else {
    ShortStr rest = typed;
    ShortStr first = SplitFirst(' ', rest);
    door.userFirstName = UpperStr(first);
    door.userLastName = UpperStr(rest);
    door.userName = first;
    if (!rest.empty()) door.userName = first + ' ' + rest;
  }
}
