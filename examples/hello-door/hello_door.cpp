// A complete door on the quipwal door kit: it greets the caller by name,
// asks one question and says goodbye. The BBS runs it in the node's
// directory, which holds hello.cfg (BBS name, sysop's name, drop file kind,
// locked rate), e.g. `hello-door /S /D/home/bbs/node1` on a DOOR32.SYS
// socket host; `hello-door --watch` there shows the sysop the call.
#include <string>

#include "quipwal/doorkit.h"

namespace {

void Hello() {
  const DoorCall call = DoorCallInfo();
  DoorClearScreen();
  DoorWriteLn("|14Hello, |15" + call.userName + "|14, welcome to |11" + call.bbsName + "|14!");
  DoorWriteLn("|07You are on node " + std::to_string(call.node) + " with " +
              std::to_string(MinutesLeft()) + " minutes left.");
  DoorNewLine();
  if (DoorYesNo("Had a good day? ", "|18|15 Yes |16 |07no", "|16|07 yes |17 |15No |16")) {
    DoorWriteLn("|10Glad to hear it.");
  } else {
    DoorWriteLn("|12Sorry to hear it.");
  }
  DoorWrite("|07Your name for the wall: ");
  const std::string name = DoorLineInput(20, 15, 1);
  DoorWriteLn("|07Goodbye, |15" + (name.empty() ? call.userName : name) + "|07. Press any key.");
  DoorGetChar();
  DoorNoteOutcome(DoorOutcome::kQuit);
  DoorExit(0);
}

}  // namespace

int main(int argc, char** argv) {
  DoorProgram program;
  program.name = "hello-door";
  program.version = "1.0";
  program.usage = "usage: hello-door [/D<dir>] [/N<node>] [/L | /S | /P<device>] [/U]\n";
  program.help = "hello-door: greets the caller (run by the BBS in the node's directory)\n";
  program.configFile = "hello.cfg";
  program.run = Hello;
  return DoorMain(program, argc, argv);
}
