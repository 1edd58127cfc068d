#include "platform/door_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "pure/cp437.h"

namespace {

bool g_enabled = false;
int g_node = 0;

std::string LocalTimeNow() {
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return "0000-00-00 00:00:00";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

// Opens the log for appending, or -1. Non-blocking, so a FIFO put at the name
// can never hold the door; anything but a regular file is not written to.
int OpenLog() {
  int fd =
      ::open(kDoorLogName,
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A log begun by an older version, or under a loose umask, is tightened.
  if ((st.st_mode & 0777) != 0600 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
  if (static_cast<std::size_t>(st.st_size) >= kDoorLogRotateBytes) {
    ::close(fd);
    if (::rename(kDoorLogName, kDoorLogOldName) != 0) return -1;
    return OpenLog();
  }
  return fd;
}

}  // namespace

void EnableDoorLog(bool on) {
  g_enabled = on;
}
bool DoorLogEnabled() {
  return g_enabled;
}
void SetDoorLogNode(int node) {
  g_node = node;
}

std::string DoorLogLine(std::string_view localTime, int node, std::string_view event) {
  std::string plain;
  plain.reserve(event.size());
  for (char c : event) {
    auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b != 0x7F) plain += c;
  }
  std::string line(localTime);
  line += " node ";
  line += node > 0 ? std::to_string(node) : "?";
  line += ": ";
  line += Cp437ToUtf8(plain);
  line += '\n';
  return line;
}

void DoorLog(std::string_view event) {
  if (!g_enabled) return;
  int fd = OpenLog();
  if (fd < 0) return;
  std::string line = DoorLogLine(LocalTimeNow(), g_node, event);
  // One write with O_APPEND keeps each line whole; a short or failed write
  // (a full disk) is dropped: the log must never stop the call.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}
