// A door's lifecycle and its call: the program the kit runs, the drop file's
// facts about the caller, and the ways a door ends.
//
// main() calls DoorMain, which answers the sysop's own commands (--watch,
// --nodes, --detach, --help, --version, /?) or starts the call: it reads the
// configuration file and the drop file, opens the caller's line, runs the
// door's run function and ends the call in order whichever way it ends (the
// door's DoorExit, a hang-up, the time or inactivity limit, a signal). The
// kit ends a call only by unwinding to DoorMain, so a door's destructors run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the kit needs to know of a door.
struct DoorProgram {
  std::string_view name;     // the command's name: "<name> <version>" for --version
  std::string_view version;  // the door's own version
  std::string_view usage;    // printed by --help
  std::string_view help;     // printed by /? (the exit code is then 1)
  // The configuration file in the node directory: line 1 the BBS's name,
  // 2 the sysop's name, 3 the drop file's kind, 4 the locked rate.
  std::string_view configFile = "door.cfg";
  // How many lines after those four the kit keeps for the door (ConfigLine).
  int doorConfigLines = 0;
  // The door proper, called once the call is set up; returning ends the call
  // as DoorExit(0) after DoorNoteOutcome(DoorOutcome::kQuit) would.
  void (*run)() = nullptr;
};

// Runs the program for the command line main() got and returns main's exit
// code; a call ended by an ending signal ends the process by that signal.
int DoorMain(const DoorProgram& program, int argc, char** argv);

// The call as the drop file and the configuration give it (texts in code
// page 437, as the BBS wrote them).
struct DoorCall {
  std::string userName;   // the name the caller goes by here (DOOR32.SYS: the handle when given)
  std::string firstName;  // its first word, upper case
  std::string lastName;   // the rest, lower case
  std::string location;   // DOOR.SYS and DORINFO only; empty otherwise
  std::string bbsName;    // configuration line 1
  std::string sysopName;  // configuration line 2
  std::string dropFile;   // the drop file read, with its path; empty for a local logon
  int node = 1;
  int securityLevel = 0;
  int baudRate = 0;    // 0 for a local call or a socket
  bool local = false;  // no caller's line: the sysop is the caller
  bool ansi = false;   // the caller's terminal shows ANSI colours and moves
  bool utf8 = false;   // the caller's terminal speaks UTF-8 (/U)
};

// The call's facts; valid from the door's run function on.
DoorCall DoorCallInfo();

// Line number (from 5) of the configuration file as read, untrimmed; empty
// past the file's end or the lines the program asked to keep.
std::string ConfigLine(int number);

// Why the door ends the call, as the door log's end line says it.
enum class DoorOutcome : std::uint8_t {
  kQuit,        // the caller left ("quit")
  kPosted,      // the caller's contribution was kept ("posted"; the detail is its text)
  kDeclined,    // the caller declined it; gives way to any later end ("declined")
  kNoList,      // the door's data file was not there ("no list file")
  kSetUpError,  // the door's set-up cannot be used ("set-up error")
  kFileError,   // a file operation failed ("file error")
};
// Records why the call ends; the first end recorded holds (but a decline).
void DoorNoteOutcome(DoorOutcome outcome, std::string_view detail = {});
// Ends the call with the exit code: the caller's line and the local screen
// are left in order and the door log gets its end line. Never returns.
[[noreturn]] void DoorExit(int code);
// A set-up error for the sysop: the message in light red on the local
// console and in the door log (with logReason in parentheses when given),
// two beeps, then the end with code 1.
[[noreturn]] void DoorFatal(std::string_view message, std::string_view logReason = {});
// A line for the sysop, on the local console and in the door log, word for
// word (light red when error); the caller never sees it.
void DoorSysopLine(std::string_view text, bool error = false);

// What the node list (quipwal --nodes) shows the caller doing.
enum class DoorActivity : std::uint8_t { kMenu, kWriting };
void DoorSetActivity(DoorActivity activity);

// The environment variable's value; nullopt when it is not set.
std::optional<std::string> DoorEnvironment(std::string_view name);
// 128 bits from the system's random source as 32 lower-case hex digits; ""
// when the source gives none.
std::string DoorRandomKey();
