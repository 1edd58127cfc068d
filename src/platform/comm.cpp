/*
 * Passes each line operation on to the one backend it owns and, when none is installed, does
 * nothing or answers false, 0, -1 or an empty string, so callers need no null check.
 */
#include "platform/comm.h"

#include "platform/comm_open.h"

namespace {
// The door serves one caller on one line; comm.h is its interface.
std::unique_ptr<CommLine> g_line;
}  // namespace

CommLine* TheCommLine() {
  return g_line.get();
}
void SetCommLine(std::unique_ptr<CommLine> line) {
  g_line = std::move(line);
}

// When the open fails, a line installed earlier stays in place; on success the old one is
// destroyed without Deinit being called here.
bool CommInit(const CallerLineRequest& request) {
  std::unique_ptr<CommLine> line = OpenCallerLine(request);
  if (!line) return false;
  g_line = std::move(line);
  return true;
}

void CommDeinit() {
  if (g_line) {
    g_line->Deinit();
    g_line.reset();
  }
}

void CommFlushOut() {
  if (g_line) g_line->FlushOut();
}
void CommPurgeOut() {
  if (g_line) g_line->PurgeOut();
}
void CommLowerDtr() {
  if (g_line) g_line->LowerDtr();
}
bool CommCarrier() {
  return g_line ? g_line->Carrier() : false;
}
bool CommCharReady() {
  return g_line ? g_line->CharReady() : false;
}
std::uint8_t CommReadChar() {
  return g_line ? g_line->ReadChar() : 0;
}
void CommWrite(std::string_view text) {
  if (g_line && !text.empty()) g_line->Write(text);
}
// Empty text is passed on, unlike in CommWrite, because Send must still push what was gathered
// earlier.
[[gnu::hot]] void CommSend(std::string_view text) {
  if (g_line) g_line->Send(text);
}
void CommDropInputBeforeFirstOutput() {
  if (g_line) g_line->DropInputBeforeFirstOutput();
}
[[gnu::hot]] std::size_t CommOutputQueued() {
  return g_line ? g_line->OutputQueued() : 0;
}
void CommPush() {
  if (g_line) g_line->Push();
}
std::string CommDescribe() {
  return g_line ? g_line->Describe() : std::string();
}
int CommPollFd() {
  return g_line ? g_line->PollFd() : -1;
}
int CommRecheckMs() {
  return g_line ? g_line->RecheckMs() : -1;
}
