#include "platform/door_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "pure/cp437.h"

namespace {

bool g_enabled = false;
int g_node = 0;

// What the fault handler needs, prepared outside it.
volatile sig_atomic_t g_faultReady = 0;
long g_utcOffsetSeconds = 0;
char g_nodeText[8] = "?";

// Notes the local time's offset from UTC for the fault handler.
void NoteUtcOffset(const tm& local) {
  g_utcOffsetSeconds = local.tm_gmtoff;
}

std::string LocalTimeNow() {
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return "0000-00-00 00:00:00";
  NoteUtcOffset(local);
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
  if (on) (void)LocalTimeNow();
  g_faultReady = on ? 1 : 0;
}
bool DoorLogEnabled() {
  return g_enabled;
}
void SetDoorLogNode(int node) {
  g_node = node;
  std::snprintf(g_nodeText, sizeof g_nodeText, "%s", node > 0 ? std::to_string(node).c_str() : "?");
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

namespace {

// Appends text to a fixed buffer, as far as it has room (async-signal-safe).
struct FixedLine {
  char buf[160];
  std::size_t len = 0;
  void Add(const char* text) {
    while (text != nullptr && *text != '\0' && len < sizeof buf) buf[len++] = *text++;
  }
  // A number with at least `width` digits, zero-filled.
  void AddNumber(long value, int width) {
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    while (n > 0 && len < sizeof buf) buf[len++] = digits[--n];
  }
};

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long days, long& year, int& month, int& day) {
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

void DoorLogFault(const char* signalName) {
  if (!g_faultReady) return;
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return;
  long local = static_cast<long>(ts.tv_sec) + g_utcOffsetSeconds;
  long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long secs = local - days * 86400;
  long year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);

  FixedLine line;
  line.AddNumber(year, 4);
  line.Add("-");
  line.AddNumber(month, 2);
  line.Add("-");
  line.AddNumber(day, 2);
  line.Add(" ");
  line.AddNumber(secs / 3600, 2);
  line.Add(":");
  line.AddNumber(secs / 60 % 60, 2);
  line.Add(":");
  line.AddNumber(secs % 60, 2);
  line.Add(" node ");
  line.Add(g_nodeText);
  line.Add(": end: fault ");
  line.Add(signalName ? signalName : "signal");
  line.Add(", exit by signal ");
  line.Add(signalName ? signalName : "signal");
  if (line.len == sizeof line.buf) --line.len;
  line.buf[line.len++] = '\n';

  int fd =
      ::open(kDoorLogName,
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ssize_t n = ::write(fd, line.buf, line.len);
    (void)n;
  }
  ::close(fd);
}
