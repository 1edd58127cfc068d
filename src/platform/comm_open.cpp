#include "platform/comm_open.h"

#include <unistd.h>

#include <string>

#include "doorkit/setup/door_state.h"
#include "platform/fd_line.h"
#include "platform/local_console.h"
#include "platform/process.h"
#include "platform/serial_line.h"

namespace {

constexpr std::int32_t kCommTypeSerial = 1;

// A DOOR32.SYS handle: only a descriptor the BBS really handed over, and only
// a terminal or a socket (anything else is no caller's line).
std::unique_ptr<CommLine> OpenHandedLine(int fd, std::int32_t commType) {
  if (fd < 0 || !DescriptorWasInherited(fd)) return nullptr;
  if (IsSocketFd(fd)) {
    FdLineOptions options;
    options.telnet = true;
    return std::make_unique<FdLine>(fd, fd, options);
  }
  if (!IsTerminalFd(fd)) return nullptr;
  if (commType == kCommTypeSerial) return OpenSerialDescriptor(fd, door.baudRate);
  // A terminal named as telnet: the BBS did the telnet work, raw bytes flow.
  return OpenStreamLine(fd, fd, FdLineOptions{});
}

std::string SerialDevicePath() {
  if (!door.serialDevice.empty()) return std::string(door.serialDevice.view());
  return "/dev/ttyS" + std::to_string(door.commPort);
}

}  // namespace

std::unique_ptr<CommLine> OpenCallerLine() {
  if (door.localMode) return nullptr;
  std::unique_ptr<CommLine> line;
  if (door.stdioLine) {
    line = OpenStreamLine(STDIN_FILENO, STDOUT_FILENO, FdLineOptions{});
    if (line) {
      ExcludeCallerDevice(STDIN_FILENO);
      ExcludeCallerDevice(STDOUT_FILENO);
    }
    return line;
  }
  if (door.commType >= kCommTypeSerial) {
    line = OpenHandedLine(door.commHandle, door.commType);
    if (line) ExcludeCallerDevice(door.commHandle);
    return line;
  }
  if (door.serialDevice.empty() && door.commPort < 0) return nullptr;
  line = OpenSerialDevice(SerialDevicePath(), door.baudRate);
  if (line) ExcludeCallerDevice(line->PollFd());
  return line;
}
