#include "app/compose.h"

#include "app/oneliner_list.h"
#include "app/post_script.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "doorkit/setup/door_state.h"
#include "doorkit/supervision/caller_activity.h"
#include "doorkit/terminal/line_editor.h"
#include "doorkit/terminal/output.h"
#include "platform/atomic_write.h"
#include "platform/console.h"
#include "platform/door_end.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_end.h"

namespace {

constexpr std::uint8_t kFieldFore = 11;  // light cyan
constexpr std::uint8_t kFieldBack = 1;   // blue
constexpr std::uint8_t kSysopErrorColour = 12;
// The script holds the service password: for its owner's eyes only.
constexpr unsigned kScriptMode = 0600;

// Tells the sysop why there is no post script, and ends with code 1.
[[noreturn]] void NotPosted(const std::string& why) {
  SetDoorEnd(DoorEnd::kSetUpError);
  ConSetFore(kSysopErrorColour);
  ConSysopLine(why);
  ExitProgram(1);
}

// Writes the post script whole or not at all; any failure ends the program.
[[noreturn]] void PostAndEnd(const ShortStr& text, const ShortStr& alias) {
  const std::string name = settings.scriptFileName.str();
  // No name to create: say so rather than fail on a file with no name.
  if (name.empty())
    NotPosted("No post script name (configuration line 6): the one-liner was not posted.");
  const std::string host = ServiceHostInUse();
  if (!IsValidServiceHost(host))
    NotPosted(
        "The service host (QUIPWAL_SERVICE_HOST) is not a valid host (a name, an IPv4 address or "
        "a bracketed IPv6 address, with an optional :port): the one-liner was not posted.");
  if (ScriptFlavourOf(name) == ScriptFlavour::Batch && !BatchCredentialsWritable(settings))
    NotPosted(
        "The service user name or password cannot be written into a batch post script (a double "
        "quote or a control character): the one-liner was not posted.");
  // The post speaks the list's character set, as the wall last read it; its
  // key makes every retry of it the same post to the service.
  FileResult written = WriteFileAtomically(
      name, PostScriptText(settings, text, alias, host, WallListEncoding(), RandomKeyHex()),
      kScriptMode);
  if (!written.ok) FileFailureErrno(written.err, written.op, name);
  SetDoorEnd(DoorEnd::kPosted, text.view());
  ExitProgram(0);
}

}  // namespace

void ComposeOneliner() {
  SetCallerActivity(CallerActivity::kWriting);
  DoorClearScreen();
  DoorWrite("|14Say what? ");
  ShortStr text;
  DoorLineInput(text, kOnelinerLength, kFieldFore, kFieldBack);
  // Nothing to post: straight on, as a "no" would go.
  if (Trim(text.view()).empty()) {
    SetDoorEnd(DoorEnd::kDeclined);
    return;
  }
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
