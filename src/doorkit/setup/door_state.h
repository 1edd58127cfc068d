// The door kit's one state record, shared by every part of the kit and read
// by the application. Fields keep the order and meaning of the kit's design;
// the last group holds what the Linux caller's line needs besides. The
// initialisers are the values at program start (DoorInitDefaults puts them
// back); DoorStart sets the call's own. The local ANSI interpreter and the key
// wait keep their state themselves (terminal/ansi.h, terminal/input.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "pure/text.h"

// Caller's terminal kind as the drop file gives it.
enum GraphicsMode : std::uint8_t { kGraphicsAscii = 1, kGraphicsAnsi = 3, kGraphicsRip = 5 };

// Which drop file the configuration names.
enum DropFileKind : std::uint8_t {
  kDropLocal = 1,
  kDropDoorSys = 2,
  kDropDorinfo = 3,
  kDropDoor32 = 4,
};

struct DoorState {
  ShortStr configFileName = "door.cfg";
  // How many lines after its own four the kit's start keeps for the
  // application (config.h's ConfigLine), so the file is read once.
  std::uint8_t appConfigLines = 0;
  std::int16_t commPort = 1;
  ShortStr outOfTimeMessage;
  std::uint8_t nodeNumber = 0;
  std::uint8_t curFore = 0;
  std::uint8_t curBack = 0;
  std::uint8_t statusFore = 14;  // yellow
  std::uint8_t statusBack = 5;   // magenta
  bool statusLineOn = true;
  bool localMode = false;
  ShortStr userName;
  ShortStr userFirstName;
  ShortStr userLastName;
  ShortStr userLocation;
  ShortStr sysopFirstName;
  ShortStr sysopLastName;
  ShortStr bbsName;
  std::uint16_t maxTimeMinutes = 0;
  std::int16_t securityLevel = 0;
  std::uint16_t baudRate = 0;
  std::uint16_t inactivityMinutes = 5;
  ShortStr dropFilePath;
  std::int16_t timeLimitMinutes = 0;
  bool statusNeedsFrame = false;
  bool timeCheckOn = false;
  std::uint8_t graphicsMode = 0;
  std::uint8_t lowTimeMinutes = 0;
  std::uint8_t dropFileKind = 0;
  bool ansiOn = false;
  std::int32_t lockedBaud = 0;

  // The caller's line on Linux.
  std::int32_t commType = -1;    // DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet; -1 none
  std::int32_t commHandle = -1;  // DOOR32.SYS line 2: inherited descriptor
  bool stdioLine = false;        // /S: standard input and output are the caller's line
  ShortStr serialDevice;         // /P: serial device path (empty: /dev/ttyS<commPort>)
  std::string dropFileUsed;      // the drop file read, with its path; empty: none

  // What the time limit and the inactivity limit count from: the monotonic
  // marks of the call's start and of the last activity.
  ClockMark callStart;
  ClockMark activityMark;
  // /U: the caller's terminal speaks UTF-8 (the line carries UTF-8 both ways).
  bool utf8Caller = false;
};

// The one instance.
extern DoorState door;
