#include "app/compose.h"

#include "app/post_script.h"
#include "app/settings.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/terminal/line_editor.h"
#include "doorkit/terminal/output.h"
#include "platform/atomic_write.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/files.h"
#include "platform/program_end.h"
#include "service_texts.h"

namespace {

constexpr std::uint8_t kFieldFore = 11;  // light cyan
constexpr std::uint8_t kFieldBack = 1;   // blue
constexpr std::uint8_t kSysopErrorColour = 12;
// The script holds the service password: for its owner's eyes only.
constexpr unsigned kScriptMode = 0600;

// Writes the post script whole or not at all; any failure ends the program.
[[noreturn]] void PostAndEnd(const ShortStr& text, const ShortStr& alias) {
  const std::string name = settings.scriptFileName.str();
  if (name.empty()) {
    // No name to create: say so rather than fail on a file with no name.
    SetDoorEnd(DoorEnd::kSetUpError);
    ConSetFore(kSysopErrorColour);
    ConSysopLine("No post script name (configuration line 6): the one-liner was not posted.");
    ExitProgram(1);
  }
  FileResult written =
      WriteFileAtomically(name, PostScriptText(settings, text, alias, ServiceHost), kScriptMode);
  if (!written.ok) FileFailureErrno(written.err, written.op, name);
  SetDoorEnd(DoorEnd::kPosted, text.view());
  ExitProgram(0);
}

}  // namespace

void ComposeOneliner() {
  DoorClearScreen();
  DoorWrite("|14Say what? ");
  ShortStr text;
  DoorLineInput(text, kOnelinerLength, kFieldFore, kFieldBack);
  const ShortStr alias = Copy(door.userName, 1, kAliasLength);
  DoorNewLine();

  // Laid out like a wall line; the pipe codes typed in the text take effect.
  DoorWriteLn(
      (ShortStr("|07") + text.view() + " [|15" + alias.view() + "|07] - |11" + door.bbsName.view())
          .view());
  if (!DoorYesNo("Add this?", "|18|12 Yes |16 |01no", "|16|01 yes |17 |12No |16")) {
    SetDoorEnd(DoorEnd::kDeclined);
    return;
  }
  PostAndEnd(text, alias);
}
