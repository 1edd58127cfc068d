/*
 * Turns a request into one open line by testing the sources in a fixed order and settling on the
 * first that applies. A source that applies but cannot be opened yields nullptr, and no later one
 * is tried. ExcludeCallerDevice is called only once a line is open.
 */
#include "platform/comm_open.h"

#include <unistd.h>

#include <string>

#include "platform/fd_line.h"
#include "platform/local_console.h"
#include "platform/process.h"
#include "platform/serial_line.h"

namespace {

constexpr std::int32_t kCommTypeSerial = 1;

// A DOOR32.SYS handle: only a descriptor the BBS really handed over, and only
// a terminal or a socket (anything else is no caller's line).
std::unique_ptr<CommLine> OpenHandedLine(int fd, std::int32_t commType, std::uint16_t baudRate) {
  if (fd < 0 || !DescriptorWasInherited(fd)) return nullptr;
  std::string number = "(descriptor " + std::to_string(fd) + ")";
  // The descriptor's real kind is tested before the comm type, so a socket handed over with comm
  // type 1 still gets the telnet line, not the serial one.
  if (IsSocketFd(fd)) {
    FdLineOptions options;
    options.telnet = true;
    auto line = std::make_unique<FdLine>(fd, fd, options);
    line->SetDescription("telnet socket " + number);
    return line;
  }
  if (!IsTerminalFd(fd)) return nullptr;
  if (commType == kCommTypeSerial) return OpenSerialDescriptor(fd, baudRate);
  // A terminal named as telnet: the BBS did the telnet work, raw bytes flow.
  auto line = OpenStreamLine(fd, fd, FdLineOptions{});
  if (line) line->SetDescription("terminal " + TerminalName(fd) + " " + number);
  return line;
}

std::string SerialDevicePath(const CallerLineRequest& request) {
  if (!request.serialDevice.empty()) return request.serialDevice;
  return "/dev/ttyS" + std::to_string(request.commPort);
}

}  // namespace

std::unique_ptr<CommLine> OpenCallerLine(const CallerLineRequest& request) {
  if (request.localMode) return nullptr;
  std::unique_ptr<CommLine> line;
  if (request.stdioLine) {
    auto stdio = OpenStreamLine(STDIN_FILENO, STDOUT_FILENO, FdLineOptions{});
    if (stdio) {
      stdio->SetDescription("standard input/output (" + KindOfDescriptor(STDIN_FILENO) + ")");
      ExcludeCallerDevice(STDIN_FILENO);
      ExcludeCallerDevice(STDOUT_FILENO);
    }
    return stdio;
  }
  if (request.commType >= kCommTypeSerial) {
    line = OpenHandedLine(request.commHandle, request.commType, request.baudRate);
    if (line) ExcludeCallerDevice(request.commHandle);
    return line;
  }
  // A named device needs no port number, so port -1 gives up only when the path is empty too. Port
  // 0 is valid and gives /dev/ttyS0.
  if (request.serialDevice.empty() && request.commPort < 0) return nullptr;
  line = OpenSerialDevice(SerialDevicePath(request), request.baudRate);
  if (line) ExcludeCallerDevice(line->PollFd());
  return line;
}
