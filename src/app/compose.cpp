#include "app/compose.h"

#include <optional>

#include "app/oneliner_list.h"
#include "app/post_script.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "quipwal/door.h"
#include "quipwal/line_editor.h"
#include "quipwal/output.h"
#include "quipwal/screen_redraw.h"

namespace {

constexpr std::uint8_t kFieldFore = 11;  // light cyan
constexpr std::uint8_t kFieldBack = 1;   // blue
// The script holds the service password: for its owner's eyes only.
constexpr unsigned kScriptMode = 0600;

constexpr const char* kPrompt = "|14Say what? ";
constexpr std::uint8_t kPromptColour = 14;  // yellow, the colour the prompt leaves

// Laid out like a wall line; the pipe codes typed in the text take effect.
void ShowPreview(const ShortStr& text, const ShortStr& alias) {
  DoorWriteLn((ShortStr("|07") + text.view() + " [|15" + alias.view() + "|07] - |11" +
               DoorCallInfo().bbsName)
                  .view());
}

// Tells the sysop why there is no post script, and ends with code 1.
[[noreturn]] void NotPosted(const std::string& why) {
  DoorNoteOutcome(DoorOutcome::kSetUpError);
  DoorSysopLine(why, true);
  DoorExit(1);
}

// The door script names a file of this call's own, so that two calls
// ending at once on one node never write the same one; else line 6. The
// flavour always follows line 6.
std::string PostScriptPath() {
  std::optional<std::string> perCall = DoorEnvironment("QUIPWAL_POST_SCRIPT");
  return perCall && !perCall->empty() ? *perCall : settings.scriptFileName.str();
}

// Writes the post script whole or not at all; any failure ends the program.
[[noreturn]] void PostAndEnd(const ShortStr& text, const ShortStr& alias) {
  const std::string name = PostScriptPath();
  // No name to create: say so rather than fail on a file with no name.
  if (name.empty())
    NotPosted("No post script name (configuration line 6): the one-liner was not posted.");
  const std::optional<ServiceUrl> service = ServiceInUse();
  if (!service)
    NotPosted(ServiceUrlInForce()
                  ? "The service URL (QUIPWAL_SERVICE_URL) is not a valid service URL (http:// or "
                    "https://, a host with an optional :port, and a path such as "
                    "/api/quipwall.xml): the one-liner was not posted."
                  : "The service host (QUIPWAL_SERVICE_HOST) is not a valid host (a name, an IPv4 "
                    "address or a bracketed IPv6 address, with an optional :port): the one-liner "
                    "was not posted.");
  if (ScriptFlavourOf(settings.scriptFileName.view()) == ScriptFlavour::Batch &&
      !BatchCredentialsWritable(settings))
    NotPosted(
        "The service user name or password cannot be written into a batch post script (a double "
        "quote or a control character): the one-liner was not posted.");
  // The post speaks the list's character set, as the wall last read it; its
  // key makes every retry of it the same post to the service.
  FileResult written = WriteFileAtomically(
      name,
      PostScriptText(settings, text, alias, service->Text(), WallListEncoding(), DoorRandomKey()),
      kScriptMode);
  if (!written.ok) FileFailureErrno(written.err, written.op, name);
  // The door script sends it once the door has ended; the caller is told
  // before the call goes back to the BBS.
  DoorWriteLn(kOnItsWay);
  DoorNoteOutcome(DoorOutcome::kPosted, text.view());
  DoorExit(0);
}

}  // namespace

void ComposeOneliner() {
  DoorSetActivity(DoorActivity::kWriting);
  ShortStr text;
  bool typed = false;  // the field is done: its text and the preview stand
  const ShortStr alias = Copy(DoorCallInfo().userName, 1, kAliasLength);
  auto screen = [&text, &typed, &alias] {
    DoorClearScreen();
    DoorWrite(kPrompt);
    if (!typed) return;  // the line editor draws its field itself
    // The finished field as the line editor leaves it.
    DoorSetFore(LineInputEndColour(kFieldFore));
    DoorPut(text.view());
    DoorSetFore(kPromptColour);
    DoorNewLine();
    DoorNewLine();
    ShowPreview(text, alias);
  };
  // After a chat, the compose screen as far as the caller has come.
  const ScreenRedraw redraw(ScreenRedraw::Kind::kScreen, screen);
  screen();
  text = DoorLineInput(kOnelinerLength, kFieldFore, kFieldBack);
  // Nothing to post: straight on, as a "no" would go.
  if (Trim(text.view()).empty()) {
    DoorNoteOutcome(DoorOutcome::kDeclined);
    return;
  }
  DoorNewLine();
  ShowPreview(text, alias);
  typed = true;
  if (!DoorYesNo("Add this?", "|18|12 Yes |16 |01no", "|16|01 yes |17 |12No |16")) {
    DoorNoteOutcome(DoorOutcome::kDeclined);
    return;
  }
  PostAndEnd(text, alias);
}
