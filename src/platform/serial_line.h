// The caller's line on a serial device: raw, 8N1, at the drop file's rate.
//
// Carrier is the modem's DCD line; a device that reports no modem lines (a
// pseudo-terminal, say) counts as carrier present until it hangs up. A drop
// of DCD wakes no wait (the port is CLOCAL), so a line with modem lines is
// looked at at least every kCarrierCheckMs.
// LowerDtr drops DTR. Deinit puts back the settings found, with HUPCL cleared
// so releasing the port never drops DTR.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/fd_line.h"

inline constexpr int kCarrierCheckMs = 1000;

class SerialLine final : public FdLine {
 public:
  SerialLine(int fd, FdLineOptions options) : FdLine(fd, fd, options) {}
  void LowerDtr() override;
  int RecheckMs() const override {
    return lost_ || !modemLines_ ? FdLine::RecheckMs() : kCarrierCheckMs;
  }

 protected:
  bool LineUp() override;

 private:
  bool modemLines_ = true;  // until the device says it reports none
};

// The termios speed for a line rate of LineRateOf.
speed_t TermiosSpeedOf(int lineRate);

// Opens path (never as the controlling terminal, never blocking on a missing
// carrier) and sets it up; nullptr when it cannot be opened or is no terminal.
std::unique_ptr<CommLine> OpenSerialDevice(const std::string& path, std::uint16_t baudRate);
// Sets up an inherited terminal descriptor the same way (it is not closed).
std::unique_ptr<CommLine> OpenSerialDescriptor(int fd, std::uint16_t baudRate);
