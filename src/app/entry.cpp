/*
 * Turns the command line into one exit code. RunQuipwal stores the arguments, then answers the
 * version, detach, watch, nodes and help requests at once, before any local console is opened.
 * Otherwise it opens the console, sets the defaults and calls RunDoor, which leaves by exception:
 * ProgramEnd carries the chosen code out. The exit chain, the log entry and the closing of the
 * console then follow in that order, whether the door ended normally or by an error.
 */
#include "app/entry.h"

#include <exception>

#include "app/menu.h"
#include "app/oneliner_list.h"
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
#include "platform/wait.h"
#include "platform/watch_client.h"

namespace {

// Looks at two characters only, so "/s" and "/Sx" both count; the size test keeps a lone "/" from
// being read past its end.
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

void RunDoor() {
  door.configFileName = "quipwal.cfg";
  DoorStart();
  DoorSetFore(7);
  ReadAppSettings();
  // Needs the settings read just before, since the list's file name comes from them, and runs
  // before the menu first shows the list.
  NormalizeLineEnds(settings.dataFileName.view());
  DoorClearScreen();
  MainMenu();
  // Reached only when the menu returns; a posted one-liner ends the program from inside MainMenu
  // with its own reason and code.
  SetDoorEnd(DoorEnd::kQuit);
  ExitProgram(0);
}

int RunQuipwal(const std::vector<std::string>& args) {
  SetArgs(args);
  std::string first = ArgText(1);
  if (first == "--version") {
    WriteStandardOutput("quipwal " QUIPWAL_VERSION "\n");
    return 0;
  }
  if (first == "--detach") {
    // For the door script: the rest of the command line, cut off from the call.
    ExecDetached(std::vector<std::string>(args.begin() + 1, args.end()));
    // Seen only if ExecDetached comes back; 127 is the shell's usual code for a command that could
    // not be run.
    return 127;
  }
  // args holds no program name, so "--watch DIR" has size 2 and DIR is args[1].
  if (first == "--watch") {
    // The sysop's window on a running door: no kit of its own is started.
    if (args.size() > 2) {
      WriteStandardOutput("usage: quipwal --watch [DIR]\n");
      return 1;
    }
    return RunWatcher(args.size() == 2 ? args[1] : std::string("."));
  }
  if (first == "--nodes")
    return RunNodeList(std::vector<std::string>(args.begin() + 1, args.end()));
  if (first == "/?" || first == "?" || first == "--help") {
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
    // Has its own try because the chain runs outside the first one: an exception here turns even a
    // code of 0 into 255, and the log and console steps below still run.
    code = RunExitChain(code);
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
