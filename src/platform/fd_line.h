// The caller's line over descriptors: standard input/output, an inherited
// telnet socket, and (through SerialLine) a serial device.
//
// Reads never block: what is waiting is read into a small buffer (through the
// telnet filter on a socket). Output is gathered and handed to the system by
// Push with non-blocking writes; a line whose output cannot move for
// blockLimitMs is taken as lost. End of file, a hang-up, a failed write,
// SIGHUP and LowerDtr all drop the carrier for good. Descriptors that are not
// sockets are switched to non-blocking output and put back at Deinit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/comm_line.h"
#include "pure/telnet_filter.h"

struct FdLineOptions {
  bool telnet = false;         // filter input and double 255 on output
  int blockLimitMs = 60000;    // output that cannot move this long: line lost
  bool closeAtDeinit = false;  // the line opened the descriptor itself
};

class FdLine : public CommLine {
 public:
  FdLine(int inFd, int outFd, FdLineOptions options);
  ~FdLine() override = default;

  bool Carrier() override;
  bool CharReady() override;
  std::uint8_t ReadChar() override;
  void Write(std::string_view bytes) override;
  void Push() override;
  std::size_t OutputQueued() override;
  void FlushOut() override;
  void PurgeOut() override;
  void LowerDtr() override;
  void Deinit() override;
  int PollFd() const override { return lost_ ? -1 : inFd_; }

  // Gathered bytes not yet handed to the system (for tests and the bench).
  std::size_t Pending() const { return out_.size() - outSent_; }

 protected:
  // The line's own carrier test besides hang-ups (serial: the DCD line).
  virtual bool LineUp() { return true; }
  void MarkLost();

  int inFd_;
  int outFd_;
  FdLineOptions options_;
  bool lost_ = false;

 private:
  void Fill();
  long ReadSome(std::uint8_t* buf, std::size_t size);
  long WriteSome(const char* data, std::size_t size);
  void DrainTerminal();

  bool inSocket_ = false;
  bool outSocket_ = false;
  bool outTerminal_ = false;
  bool released_ = false;
  TelnetFilter filter_;
  std::array<std::uint8_t, 512> in_{};
  std::size_t inHead_ = 0;
  std::size_t inTail_ = 0;
  std::string out_;
  std::size_t outSent_ = 0;
};

bool IsSocketFd(int fd);
bool IsTerminalFd(int fd);

// Standard input/output style: the given descriptors carry raw bytes; a
// terminal among them is put into raw mode for the call. nullptr when a
// terminal cannot be set up.
std::unique_ptr<FdLine> OpenStreamLine(int inFd, int outFd, FdLineOptions options);
