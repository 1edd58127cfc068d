/*
 * Reads a password either as one plain line or, at a terminal, through two prompts with echo
 * switched off. ReadLine does the reading for both, and ReadQuietly wraps it with the terminal
 * settings. An empty result is refused at the end, whichever way it came.
 */
#include "hub/edge/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hub/edge/credentials.h"

namespace {

constexpr std::size_t kMaxPasswordBytes = 1024;

void Say(const std::string& text) {
  ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  (void)n;
}

// One line from standard input, byte by byte so nothing past it is taken.
bool ReadLine(std::string& line, std::string& error) {
  line.clear();
  while (true) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read the password: ") + std::strerror(errno);
      return false;
    }
    if (n == 0 || c == '\n') break;
    // Tested before the byte is added: 1024 bytes and a line feed pass, a 1025th byte fails.
    if (line.size() >= kMaxPasswordBytes) {
      WipeSecret(line);
      error = "the password is longer than 1024 bytes";
      return false;
    }
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ReadQuietly(const std::string& prompt, std::string& line, std::string& error) {
  termios saved{};
  bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The Enter key still moves the cursor to a new line, so the next prompt does not land behind
    // this one.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  Say(prompt);
  bool ok = ReadLine(line, error);
  // Restored whether or not the read succeeded, or the user's shell would stay without echo.
  if (haveTerminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return ok;
}

}  // namespace

bool ReadNewPassword(const std::string& accountName, std::string& password, std::string& error) {
  if (!::isatty(STDIN_FILENO)) {
    if (!ReadLine(password, error)) return false;
  } else {
    std::string again;
    if (!ReadQuietly("New password for " + accountName + ": ", password, error)) return false;
    if (!ReadQuietly("The same again: ", again, error)) {
      WipeSecret(password);
      return false;
    }
    bool same = again == password;
    // Wiped before the branch, so the second copy is gone on both outcomes.
    WipeSecret(again);
    if (!same) {
      WipeSecret(password);
      error = "the two passwords differ";
      return false;
    }
  }
  if (password.empty()) {
    error = "no password given (it is read from standard input, one line)";
    return false;
  }
  return true;
}
