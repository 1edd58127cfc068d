#include "platform/door_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file_owner.h"
#include "pure/cp437.h"

namespace {

// The process writes one log, and door_log.h is its interface; what the
// fault handler reads is kept apart below, as plain data.
bool g_enabled = false;
int g_node = 0;

// What the fault handler needs, prepared outside it.
volatile sig_atomic_t g_faultReady = 0;
long g_utcOffsetSeconds = 0;
char g_nodeText[8] = "?";

// The held first line: when it was given, and all of it after the time.
std::int64_t g_heldAt = 0;
std::string g_heldRest;
// The same for the fault handler, as plain bytes (cut at the buffer's end).
// A line is held while this length is not 0; the handler, which writes it,
// sets it to 0.
char g_heldFixed[512];
volatile sig_atomic_t g_heldFixedLen = 0;
long g_heldFixedAt = 0;

// Notes the local time's offset from UTC for the fault handler.
void NoteUtcOffset(const tm& local) {
  g_utcOffsetSeconds = local.tm_gmtoff;
}

// Appends text to a fixed buffer, as far as it has room (async-signal-safe).
struct FixedLine {
  char buf[720];
  std::size_t len = 0;
  void Add(const char* text) {
    while (text != nullptr && *text != '\0' && len < sizeof buf) buf[len++] = *text++;
  }
  void Add(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && len < sizeof buf; ++i) buf[len++] = text[i];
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
  // "YYYY-MM-DD HH:MM:SS"
  void AddStamp(long year, int month, int day, int hour, int minute, int second) {
    AddNumber(year, 4);
    Add("-");
    AddNumber(month, 2);
    Add("-");
    AddNumber(day, 2);
    Add(" ");
    AddNumber(hour, 2);
    Add(":");
    AddNumber(minute, 2);
    Add(":");
    AddNumber(second, 2);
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

// The local time stamp of a UTC second by the offset noted last, by
// arithmetic alone (for the fault handler).
void AddStampByOffset(FixedLine& line, long utcSeconds) {
  long local = utcSeconds + g_utcOffsetSeconds;
  long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long secs = local - days * 86400;
  long year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  line.AddStamp(year, month, day, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
}

// "YYYY-MM-DD HH:MM:SS" in the local time zone.
std::string LocalTimeText(std::int64_t seconds) {
  // The C library reads the time zone (/etc/localtime or $TZ) the first
  // time it works a local time out: not before the first line is written.
  tm local{};
  time_t t = static_cast<time_t>(seconds);
  if (localtime_r(&t, &local) == nullptr) return "0000-00-00 00:00:00";
  NoteUtcOffset(local);
  FixedLine text;
  text.AddStamp(local.tm_year + 1900L, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  return std::string(text.buf, text.len);
}

// Opens the log for appending, or -1. Non-blocking, so a FIFO put at the name
// can never hold the door; anything but a regular file is not written to.
int OpenLogFile(struct stat& st) {
  int fd =
      ::open(kDoorLogName,
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A log begun by an older version, or under a loose umask, is tightened.
  if ((st.st_mode & 0777) != 0600 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
  // A root call leaves the log to the BBS's user (and mends one an older
  // root call left it).
  GiveToDirectoryOwner(fd, ".");
  return fd;
}

// Why the last rotation failed (0: it did not), reported in the log once.
int g_rotationError = 0;
bool g_rotationErrorTold = false;

// Puts the full log open as fd aside as quipwal.log.1 and opens a new one.
// Two doors on one directory may both find it full: the rename is made under
// an exclusive lock on the full log and only while the name still leads to
// it, so the second, once it has the lock, finds the first's new log at the
// name and writes there. A lock held elsewhere (another door in the middle
// of its rename) or a failed rename keeps the line in the log it was opened
// for: the log grows past its size rather than lose a line.
int RotateLog(int fd, const struct stat& full) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fd;
  struct stat now {};
  if (::lstat(kDoorLogName, &now) == 0 && now.st_dev == full.st_dev && now.st_ino == full.st_ino) {
    if (::rename(kDoorLogName, kDoorLogOldName) != 0) {
      g_rotationError = errno;
      return fd;
    }
  }
  g_rotationError = 0;
  ::close(fd);  // and with it the lock
  struct stat st {};
  return OpenLogFile(st);
}

int OpenLog() {
  struct stat st {};
  int fd = OpenLogFile(st);
  if (fd >= 0 && static_cast<std::size_t>(st.st_size) >= kDoorLogRotateBytes)
    fd = RotateLog(fd, st);
  return fd;
}

// Appends whole lines. One write with O_APPEND keeps each line whole; a
// short or failed write (a full disk) is dropped: the log must never stop
// the call.
void Append(std::string lines) {
  if (lines.empty()) return;
  int fd = OpenLog();
  if (fd < 0) return;
  if (g_rotationError != 0 && !g_rotationErrorTold) {
    g_rotationErrorTold = true;
    lines.insert(0, DoorLogLine(LocalTimeText(time(nullptr)), g_node,
                                std::string("the log was not rotated (") + kDoorLogName + " to " +
                                    kDoorLogOldName + ": " + std::strerror(g_rotationError) +
                                    "): it goes on growing"));
  }
  ssize_t n = ::write(fd, lines.data(), lines.size());
  (void)n;
  ::close(fd);
}

// The held line, ready to write, and no longer held; "" when none is.
std::string TakeHeld() {
  if (g_heldFixedLen == 0) return {};
  g_heldFixedLen = 0;
  std::string line = LocalTimeText(g_heldAt) + g_heldRest;
  g_heldRest.clear();
  return line;
}

}  // namespace

void EnableDoorLog(bool on) {
  g_enabled = on;
  g_rotationError = 0;
  g_rotationErrorTold = false;
  if (!on) {
    g_heldFixedLen = 0;
    g_heldRest.clear();
  }
  g_faultReady = on ? 1 : 0;
}
void SetDoorLogNode(int node) {
  g_node = node;
  std::string text = node > 0 ? std::to_string(node) : "?";
  std::size_t n = std::min(text.size(), sizeof g_nodeText - 1);
  text.copy(g_nodeText, n);
  g_nodeText[n] = '\0';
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
  std::string lines = TakeHeld();
  lines += DoorLogLine(LocalTimeText(time(nullptr)), g_node, event);
  Append(lines);
}

void DoorLogHeld(std::string_view event) {
  if (!g_enabled) return;
  g_heldFixedLen = 0;
  g_heldAt = time(nullptr);
  g_heldRest = DoorLogLine("", g_node, event);
  std::size_t n = std::min(g_heldRest.size(), sizeof g_heldFixed);
  g_heldRest.copy(g_heldFixed, n);
  if (n > 0) g_heldFixed[n - 1] = '\n';
  g_heldFixedAt = static_cast<long>(g_heldAt);
  // The handler sees the length only once the bytes are in place.
  std::atomic_signal_fence(std::memory_order_release);
  g_heldFixedLen = static_cast<sig_atomic_t>(n);
}

void WriteHeldDoorLog() {
  if (g_heldFixedLen != 0) Append(TakeHeld());
}

void DoorLogFault(const char* signalName) {
  if (!g_faultReady) return;
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return;

  FixedLine line;
  // The first line of the call, if it was still held.
  if (std::size_t held = static_cast<std::size_t>(g_heldFixedLen); held > 0) {
    g_heldFixedLen = 0;
    AddStampByOffset(line, g_heldFixedAt);
    line.Add(g_heldFixed, held);
  }
  AddStampByOffset(line, static_cast<long>(ts.tv_sec));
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
