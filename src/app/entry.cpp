#include "app/entry.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/menu.h"
#include "app/oneliner_list.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/setup/lifecycle.h"
#include "doorkit/terminal/output.h"
#include "platform/console.h"
#include "platform/detach.h"
#include "platform/door_end.h"
#include "platform/local_console.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "sysop/node_list.h"
#include "sysop/watcher.h"

namespace {

bool NamesStdioLine(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() >= 2 && a[0] == '/' && (a[1] == 'S' || a[1] == 's')) return true;
  return false;
}

}  // namespace

std::string HelpText() {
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

std::string UsageText() {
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
  door.configFileName = "quipwal.cfg";
  door.appConfigLines = 5;  // lines 5 to 9 (settings.h)
  DoorStart();
  DoorSetFore(7);
  ReadAppSettings();
  // A service no post could go to is told now, not once a caller's
  // one-liner has been typed and cannot be posted.
  if (std::string problem = ServiceProblem(); !problem.empty()) ConSysopLine(problem);
  std::optional<CheckedList> checked = NormalizeLineEnds(settings.dataFileName.view());
  DoorClearScreen();
  MainMenu(std::move(checked));
  SetDoorEnd(DoorEnd::kQuit);
  ExitProgram(0);
}

int RunQuipwal(const std::vector<std::string>& args) {
  SetArgs(args);
  std::string first = ArgText(1);
  // The sysop's own commands have no first screen to go out first: their
  // signals are handled from the start.
  if (first.starts_with("--") || first == "/?" || first == "?") InstallSignalHandlers();
  if (first == "--version") {
    WriteStandardOutput("quipwal " QUIPWAL_VERSION "\n");
    return 0;
  }
  if (first == "--help") {
    WriteStandardOutput(UsageText());
    return 0;
  }
  if (first == "--detach") {
    // For the door script: the rest of the command line, cut off from the call.
    ExecDetached(std::vector<std::string>(args.begin() + 1, args.end()));
    return 127;
  }
  if (first == "--watch" || first == "--nodes") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
      WriteStandardOutput(UsageText());
      return 0;
    }
    if (first == "--nodes") return RunNodeList(rest);
    // The sysop's window on a running door: no kit of its own is started.
    if (rest.size() > 1) {
      WriteStandardError("usage: quipwal --watch [DIR]\n");
      return 2;
    }
    return RunWatcher(rest.empty() ? std::string(".") : rest[0]);
  }
  if (first == "/?" || first == "?") {
    // The kit is not started: plain lines that stay in the terminal or pipe.
    WriteStandardOutput(HelpText());
    return 1;
  }

  OpenLocalConsole(LocalConsoleOptions{NamesStdioLine(args)});
  DoorInitDefaults();
  int code = 0;
  try {
    RunDoor();
  } catch (const ProgramEnd& end) {
    code = end.code;
  } catch (const std::exception& e) {
    SetDoorEnd(DoorEnd::kInternalError);
    ConSysopLine(std::string("Internal error: ") + e.what());
    code = 255;
  }
  try {
    code = RunExitProcedure(code);
    FlushScreens();
  } catch (const std::exception& e) {
    SetDoorEnd(DoorEnd::kInternalError);
    ConSysopLine(std::string("Internal error at exit: ") + e.what());
    code = 255;
  }
  LogDoorEnd(code);
  CloseLocalConsole();
  return code;
}
