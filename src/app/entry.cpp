/*
 * Describes the one-liner door to the kit and carries a call once the kit has set it up. The
 * description holds only fixed texts, numbers and a function pointer, so it can be built before
 * any call exists; the kit later calls back through that pointer. Control then runs one way:
 * settings, the list file, the menu loop. The caller's quit returns through here, while a finished
 * post leaves by DoorExit from inside the menu and never comes back.
 */
#include "app/entry.h"

#include <optional>
#include <string>
#include <utility>

#include "app/menu.h"
#include "app/oneliner_list.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "quipwal/door.h"
#include "quipwal/output.h"

// The view points at a string literal, which lives as long as the program, so callers may keep it
// without copying.
std::string_view HelpText() {
  return "\n"
         "           Vennick's Quipwall Version 0.01\n"
         "           -----------------------------\n"
         "\n"
         "/?   - This screen \n"
         "/B#  - Sets the locked baud rate to #, ex. quipwal.exe /B57600 \n"
         "/D?  - Path to where the Drop file is found, ex. quipwal.exe /Dc:\\bbs \n"
         "/L   - Local Mode \n"
         "/Nx  - x is the node number, ex. quipwal.exe /N1 \n"
         "/S   - Caller on standard input/output, ex. quipwal /S /D/home/bbs/node1 \n"
         "/P?  - Serial device of the caller's line, ex. quipwal /P/dev/ttyUSB0 \n"
         "/U   - Caller's terminal uses UTF-8, ex. quipwal /U /S /D/home/bbs/node1 \n"
         "\n"
         "quipwal --watch [DIR]  - Watch the door running in DIR (default: here), chat\n"
         "                         with and hang up its caller; Ctrl-] leaves it running,\n"
         "                         ex. quipwal --watch /var/lib/quipwal/node1 \n"
         "quipwal --nodes [DIR...] - One line for each door running in the DIRs (default:\n"
         "                         the directories under $QUIPWAL_HOME, else here) \n";
}

std::string_view UsageText() {
  // QUIPWAL_VERSION must be a string literal macro: it is joined to its neighbours at compile
  // time, and a variable here would not compile.
  return "quipwal " QUIPWAL_VERSION
         ": a BBS door that shows a wall of one-liners and lets the caller add one\n"
         "\n"
         "usage: quipwal [/D<dir>] [/N<node>] [/L | /S | /P<device>] [/U] [/B<rate>]\n"
         "       quipwal --watch [DIR]\n"
         "       quipwal --nodes [DIR...]\n"
         "       quipwal --help | --version | /?\n"
         "\n"
         "The BBS runs the door in the node's directory, which holds quipwal.cfg.\n"
         "  /D<dir>     directory of the drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)\n"
         "  /N<node>    node number\n"
         "  /L          local mode: no drop file and no caller's line, the sysop calls\n"
         "  /S          the caller is on standard input and output\n"
         "  /P<device>  the caller's serial device (default: COMn is /dev/ttyS<n-1>)\n"
         "  /U          the caller's terminal uses UTF-8\n"
         "  /B<rate>    locked rate (accepted; the drop file's rate is used)\n"
         "  --watch     be the local console of the door running in DIR (default:\n"
         "              here): Alt-C chat, Alt-H hang up, Ctrl-] leave it running\n"
         "  --nodes     a line for each node directory: its caller, or why none shows\n"
         "              (default: the directories under $QUIPWAL_HOME, else here)\n"
         "  --help      this text; --version the version; /? the door's help screen\n"
         "\n"
         "See quipwal(1), and quipwal-door(1) for the door script that runs it.\n";
}

void RunDoor() {
  DoorSetFore(7);
  // Must come before the steps below, since the list file's name is taken from the settings it
  // fills.
  ReadAppSettings();
  // A service no post could go to is told now, not once a caller's
  // one-liner has been typed and cannot be posted.
  if (std::string problem = ServiceProblem(); !problem.empty()) DoorSysopLine(problem);
  // An empty result is allowed: the menu then reads the list itself for its first wall.
  std::optional<CheckedList> checked = NormalizeLineEnds(settings.dataFileName.view());
  DoorClearScreen();
  // Moved, not copied: the menu draws its first wall from these bytes, then drops them.
  MainMenu(std::move(checked));
}

DoorProgram QuipwalProgram() {
  DoorProgram program;
  program.name = "quipwal";
  program.version = QUIPWAL_VERSION;
  program.usage = UsageText();
  program.help = HelpText();
  program.configFile = "quipwal.cfg";
  program.doorConfigLines = 5;  // lines 5 to 9 (settings.h)
  program.run = RunDoor;
  return program;
}
