// The caller's line as one interface over its backends (serial device,
// standard input/output, a telnet socket; fakes in tests). Output is
// gathered by the backend and handed to the system by Push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CommLine {
 public:
  virtual ~CommLine() = default;
  virtual bool Carrier() = 0;
  // A byte waits, or the line has hung up (so a poller notices the hang-up).
  virtual bool CharReady() = 0;
  virtual std::uint8_t ReadChar() = 0;             // 0 when nothing waits
  virtual void Write(std::string_view bytes) = 0;  // gathered, not yet sent
  virtual void Push() = 0;  // hand gathered bytes to the system (bounded wait)
  // Write then Push, in one: a backend may hand them over without gathering.
  virtual void Send(std::string_view bytes) {
    Write(bytes);
    Push();
  }
  // Bytes written that have not left the line yet: gathered here, or still
  // in the system's send queue. 0 once all has gone (or the line is lost).
  virtual std::size_t OutputQueued() = 0;
  virtual void FlushOut() = 0;     // push, then wait until the output has left
  virtual void PurgeOut() = 0;     // discard output not yet sent
  virtual void LowerDtr() = 0;     // hang the caller up
  virtual void Deinit() = 0;       // release the line (DTR unchanged)
  virtual int PollFd() const = 0;  // descriptor to wait on, or -1
  // How long a wait may last before the carrier must be looked at again,
  // or -1 where a hang-up wakes the wait on PollFd by itself.
  virtual int RecheckMs() const { return -1; }
  // What has come in by the time the first output is pushed is dropped
  // then: nothing was on the caller's screen, so it is no answer to it.
  virtual void DropInputBeforeFirstOutput() {}
  // What the line is, for the door log ("telnet socket (descriptor 5)").
  virtual std::string Describe() const { return {}; }
};
