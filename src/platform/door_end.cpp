#include "platform/door_end.h"

namespace {

// A call ends one way; door_end.h is the interface of the one record.
DoorEnd g_end = DoorEnd::kNone;
std::string g_detail;

// Texts held in place, not pointed to: the table needs no relocation at start.
struct EndText {
  DoorEnd end;
  char text[16];
};
constexpr EndText kTexts[] = {
    {DoorEnd::kNone, "no end recorded"},
    {DoorEnd::kQuit, "quit"},
    {DoorEnd::kPosted, "posted"},
    {DoorEnd::kDeclined, "declined"},
    {DoorEnd::kHungUp, "hung up"},
    {DoorEnd::kSysopHangUp, "sysop hang-up"},
    {DoorEnd::kOutOfTime, "out of time"},
    {DoorEnd::kInactivity, "inactivity"},
    {DoorEnd::kSignal, "signal"},
    {DoorEnd::kSetUpError, "set-up error"},
    {DoorEnd::kNoList, "no list file"},
    {DoorEnd::kFileError, "file error"},
    {DoorEnd::kInternalError, "internal error"},
};

}  // namespace

std::string_view DoorEndText(DoorEnd end) {
  for (const EndText& t : kTexts)
    if (t.end == end) return t.text;
  // Reached only for a value the table lacks; kNone must stay its first entry.
  return kTexts[0].text;
}

void SetDoorEnd(DoorEnd end, std::string_view detail) {
  // After kPosted, a kSignal is dropped here; after kDeclined, a kHungUp goes on and replaces it.
  if (g_end != DoorEnd::kNone && g_end != DoorEnd::kDeclined) return;
  // Quitting after a declined one-liner keeps "declined".
  if (g_end == DoorEnd::kDeclined && end == DoorEnd::kQuit) return;
  g_end = end;
  g_detail = detail;
}

DoorEnd TheDoorEnd() {
  return g_end;
}

// The reference is to the stored string itself, so a later SetDoorEnd or ResetDoorEnd can change
// it.
const std::string& DoorEndDetail() {
  return g_detail;
}

void ResetDoorEnd() {
  g_end = DoorEnd::kNone;
  g_detail.clear();
}
