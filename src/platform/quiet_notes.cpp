#include "platform/quiet_notes.h"

#include <time.h>

#include <array>

namespace {

// The line, the keyboard and a few more: a descriptor past them is simply
// asked each time.
constexpr std::size_t kNotes = 6;

struct Note {
  int fd = -1;
  std::int64_t atUs = 0;
};
// One process, one set of descriptors: the notes are the process's, and
// quiet_notes.h is their interface.
std::array<Note, kNotes> g_notes;

// The monotonic clock in microseconds (no system call: the vDSO answers).
std::int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

void NoteQuiet(int fd) {
  if (fd < 0) return;
  std::int64_t now = NowUs();
  Note* slot = nullptr;
  for (Note& n : g_notes) {
    if (n.fd == fd) {
      slot = &n;
      break;
    }
    // A note past its trust is as good as none: its slot may be taken.
    if (slot == nullptr && (n.fd < 0 || now - n.atUs >= kQuietTrustUs)) slot = &n;
  }
  if (slot == nullptr) return;  // all taken: that descriptor is asked again
  *slot = Note{fd, now};
}

void ForgetQuiet(int fd) {
  for (Note& n : g_notes)
    if (n.fd == fd) n = Note{};
}

bool KnownQuiet(int fd) {
  for (const Note& n : g_notes)
    if (n.fd == fd) return fd >= 0 && NowUs() - n.atUs < kQuietTrustUs;
  return false;
}
