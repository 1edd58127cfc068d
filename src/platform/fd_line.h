// The caller's line over descriptors: standard input/output, an inherited
// telnet socket, and (through SerialLine) a serial device.
//
// Reads never block: what is waiting is read into a small buffer (through the
// telnet filter on a socket). Output is gathered and handed to the system by
// Push; a line whose output cannot move for blockLimitMs is taken as lost.
// End of file, a hang-up, a failed read or write (EIO from a terminal the
// door may no longer use among them), SIGHUP and LowerDtr all drop the
// carrier for good; the door log says why.
//
// A descriptor the door inherited is never changed: its open file
// description is shared with the BBS (and outlives a SIGKILL), so O_NONBLOCK
// on it would reach them. Sockets are read and written with per-call flags.
// A terminal or pipe is given a description of the door's own, opened anew
// through /proc/self/fd with O_NONBLOCK | O_NOCTTY, which leaves the shared
// one as it is; where that cannot be done (no /proc, the device refuses a
// second open), the shared descriptor is waited on with poll and then read
// or written only as far as it is ready (a pipe takes PIPE_BUF bytes after
// POLLOUT, a terminal a small piece). Every terminal call holds off SIGTTOU
// and SIGTTIN (signals.h).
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
  // Open a description of its own for a terminal or pipe (see above); false
  // uses the given descriptors as they are, with poll (as without /proc).
  bool ownDescription = true;
};

class FdLine : public CommLine {
 public:
  FdLine(int inFd, int outFd, FdLineOptions options);
  ~FdLine() override;

  bool Carrier() override;
  bool CharReady() override;
  std::uint8_t ReadChar() override;
  void Write(std::string_view bytes) override;
  void Push() override;
  void Send(std::string_view bytes) override;
  std::size_t OutputQueued() override;
  void FlushOut() override;
  void PurgeOut() override;
  void LowerDtr() override;
  void Deinit() override;
  int PollFd() const override { return lost_ ? -1 : inFd_; }
  // A lost line wakes no wait: the key wait must look at once.
  int RecheckMs() const override { return lost_ ? 0 : -1; }
  void DropInputBeforeFirstOutput() override { dropBeforeOutput_ = true; }
  std::string Describe() const override { return description_; }
  void SetDescription(std::string description) { description_ = std::move(description); }

  // Gathered bytes not yet handed to the system (for tests and the bench).
  std::size_t Pending() const { return out_.size() - outSent_; }
  // Whether reads and writes go through descriptions of the line's own.
  bool HasOwnDescriptions() const { return ownIn_ >= 0 || ownOut_ >= 0; }

 protected:
  // The line's own carrier test besides hang-ups (serial: the DCD line).
  virtual bool LineUp() { return true; }
  // Drops the carrier for good; the first loss writes why to the door log
  // (an empty reason writes nothing: the end line says it).
  void MarkLost(std::string_view reason);

  int inFd_;   // read from (the line's own description, or the one given)
  int outFd_;  // written to (likewise)
  FdLineOptions options_;
  bool lost_ = false;

 private:
  void Fill();
  long ReadSome(std::uint8_t* buf, std::size_t size);
  long WriteSome(const char* data, std::size_t size);
  // Waits (bounded) until the output takes more; false when the push must
  // stop (the line lost, or an end asked for).
  // lastProgressMs -1: just now (read from the clock here).
  bool WaitWritable(std::int64_t& lastProgressMs);
  void LoseOnError(const char* what, int err, int fd);
  void DrainTerminal();
  void DropInput();

  int ownIn_ = -1;   // the description opened for reading, or -1
  int ownOut_ = -1;  // the one for writing (ownIn_ when one serves both), or -1
  bool inSocket_ = false;
  bool outSocket_ = false;
  bool inTerminal_ = false;
  bool outTerminal_ = false;
  bool outNonBlocking_ = false;  // a write can never block
  std::size_t outPiece_ = 0;     // else: the most one write may carry after POLLOUT
  bool released_ = false;
  bool dropBeforeOutput_ = false;  // DropInputBeforeFirstOutput, until that output
  TelnetFilter filter_;
  std::array<std::uint8_t, 512> in_{};
  std::size_t inHead_ = 0;
  std::size_t inTail_ = 0;
  std::string out_;
  std::size_t outSent_ = 0;
  std::string description_;
};

bool IsSocketFd(int fd);
bool IsTerminalFd(int fd);
// The terminal's device name ("/dev/pts/3"), or "?".
std::string TerminalName(int fd);
// "socket", "terminal /dev/pts/3", "pipe", "file" or "device", for the log.
std::string KindOfDescriptor(int fd);

// Standard input/output style: the given descriptors carry raw bytes; a
// terminal among them is put into raw mode for the call. nullptr when a
// terminal cannot be set up.
std::unique_ptr<FdLine> OpenStreamLine(int inFd, int outFd, FdLineOptions options);
