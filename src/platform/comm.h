// The caller's line: the nine operations the door uses, over one backend.
//
// CommInit picks the backend from the door's request (serial device,
// standard input/output, or an inherited telnet socket; see comm_open.h).
// In local mode no backend is open and every operation does nothing. Output
// is gathered by the backend and handed to the system by CommPush, which the
// waits call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/comm_line.h"

struct CallerLineRequest;
bool CommInit(const CallerLineRequest& request);
void CommDeinit();
void CommFlushOut();
void CommPurgeOut();
void CommLowerDtr();
bool CommCarrier();
bool CommCharReady();
std::uint8_t CommReadChar();
void CommWrite(std::string_view text);
// CommWrite then CommPush: what is gathered and text go to the system now.
void CommSend(std::string_view text);
// The keys typed before the caller has seen a byte of the door (the Enter
// after a BBS's one-key menu choice) are dropped when that first byte goes.
void CommDropInputBeforeFirstOutput();

// Output written that has not left the line yet (0 in local mode), so a
// caller can hold back output that a slow line would only queue.
std::size_t CommOutputQueued();

// What the open line is, for the door log; empty in local mode.
std::string CommDescribe();

// Platform side of the waits.
void CommPush();
int CommPollFd();
// Ms a wait may last before the line must be looked at again, or -1.
int CommRecheckMs();

// The open backend, or nullptr. Tests install fakes through this.
CommLine* TheCommLine();
void SetCommLine(std::unique_ptr<CommLine> line);
