#include "platform/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/line_restore.h"
#include "pure/baud_rate.h"

namespace {

// Raw 8N1 at the rate; the receiver on, modem lines left to the carrier test.
bool SetUpPort(int fd, std::uint16_t baudRate) {
  termios found{};
  if (tcgetattr(fd, &found) != 0) return false;
  termios keep = found;
  keep.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  RememberTerminalSettings(fd, keep);
  InstallLineEmergencyRestore();

  termios t = found;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
  // CLOCAL: a carrier drop must not turn into a hang-up of the descriptor;
  // the carrier test reads DCD itself.
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t speed = TermiosSpeedOf(LineRateOf(baudRate));
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // Results are not judged: a port that refuses a rate still carries the call.
  SetTerminalSettings(fd, t);
  return true;
}

// " at 19200 bps": the rate the port was set to.
std::string RateText(std::uint16_t baudRate) {
  return " at " + std::to_string(LineRateOf(baudRate)) + " bps";
}

}  // namespace

speed_t TermiosSpeedOf(int lineRate) {
  switch (lineRate) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B38400;
  }
}

bool SerialLine::LineUp() {
  int lines = 0;
  // No modem lines to report (a pseudo-terminal): the carrier is up until
  // the device hangs up, which the reads notice.
  if (ioctl(inFd_, TIOCMGET, &lines) != 0) {
    modemLines_ = false;
    return true;
  }
  return (lines & TIOCM_CAR) != 0;
}

void SerialLine::LowerDtr() {
  int dtr = TIOCM_DTR;
  ioctl(inFd_, TIOCMBIC, &dtr);
  // Whether or not the modem follows DTR, the call is over for the door.
  FdLine::LowerDtr();
}

std::unique_ptr<CommLine> OpenSerialDevice(const std::string& path, std::uint16_t baudRate) {
  // Non-blocking open: without it the open waits for a carrier that may be gone.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!SetUpPort(fd, baudRate)) {
    close(fd);
    return nullptr;
  }
  FdLineOptions options;
  options.closeAtDeinit = true;
  auto line = std::make_unique<SerialLine>(fd, options);
  line->SetDescription("serial " + path + RateText(baudRate));
  return line;
}

std::unique_ptr<CommLine> OpenSerialDescriptor(int fd, std::uint16_t baudRate) {
  if (!SetUpPort(fd, baudRate)) return nullptr;
  auto line = std::make_unique<SerialLine>(fd, FdLineOptions{});
  line->SetDescription("serial " + TerminalName(fd) + " (descriptor " + std::to_string(fd) + ")" +
                       RateText(baudRate));
  return line;
}
