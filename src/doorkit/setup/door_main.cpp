// DoorMain (quipwal/door.h): the sysop's commands, or the call from its start
// to its end. The one place that catches ProgramEnd, so every end of the
// call, the door's or the kit's, comes back here and leaves in one order.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "doorkit/setup/config.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/setup/lifecycle.h"
#include "platform/console.h"
#include "platform/detach.h"
#include "platform/door_end.h"
#include "platform/door_log.h"
#include "platform/local_console.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "platform/watch_server.h"
#include "quipwal/door.h"
#include "sysop/node_list.h"
#include "sysop/watcher.h"

namespace {

bool NamesStdioLine(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() >= 2 && a[0] == '/' && (a[1] == 'S' || a[1] == 's')) return true;
  return false;
}

[[noreturn]] void RunTheDoor(const DoorProgram& program) {
  door.configFileName = program.configFile;
  door.appConfigLines =
      static_cast<std::uint8_t>(std::clamp(program.doorConfigLines, 0, kMostAppConfigLines));
  DoorStart();
  if (program.run) program.run();
  DoorNoteOutcome(DoorOutcome::kQuit);
  DoorExit(0);
}

// The call: set up, the door, and the end in order whatever ended it.
int RunCall(const DoorProgram& program, const std::vector<std::string>& args) {
  OpenLocalConsole(LocalConsoleOptions{NamesStdioLine(args)});
  DoorInitDefaults();
  int code = 0;
  try {
    RunTheDoor(program);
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

int RunCommand(const DoorProgram& program, const std::vector<std::string>& args) {
  SetArgs(args);
  std::string first = ArgText(1);
  // The sysop's own commands have no first screen to go out first: their
  // signals are handled from the start.
  if (first.starts_with("--") || first == "/?" || first == "?") InstallSignalHandlers();
  if (first == "--version") {
    WriteStandardOutput(std::string(program.name) + " " + std::string(program.version) + "\n");
    return 0;
  }
  if (first == "--help") {
    WriteStandardOutput(std::string(program.usage));
    return 0;
  }
  if (first == "--detach") {
    // For a door script: the rest of the command line, cut off from the call.
    ExecDetached(std::vector<std::string>(args.begin() + 1, args.end()));
    return 127;
  }
  if (first == "--watch" || first == "--nodes") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
      WriteStandardOutput(std::string(program.usage));
      return 0;
    }
    if (first == "--nodes") return RunNodeList(rest);
    // The sysop's window on a running door: no kit of its own is started.
    if (rest.size() > 1) {
      WriteStandardError("usage: " + std::string(program.name) + " --watch [DIR]\n");
      return 2;
    }
    return RunWatcher(rest.empty() ? std::string(".") : rest[0]);
  }
  if (first == "/?" || first == "?") {
    // The kit is not started: plain lines that stay in the terminal or pipe.
    WriteStandardOutput(std::string(program.help));
    return 1;
  }
  return RunCall(program, args);
}

}  // namespace

int DoorMain(const DoorProgram& program, int argc, char** argv) {
  // Before anything opens a descriptor of its own: which ones the BBS handed us.
  RecordInheritedDescriptors();
  // Held, not yet handled: the handlers go in once the caller has the first
  // screen (signals.h), so none of their calls comes before it.
  HoldSignals();
  EnableDoorLog(true);
  EnableWatch(true);
  int code = RunCommand(program, std::vector<std::string>(argv + 1, argv + argc));
  // A signal such as SIGUSR1 ended the call: now that everything is given
  // back, the process ends as that signal would, so the exit status says so.
  FinishAsSignalled();
  return code;
}
