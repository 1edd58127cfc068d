#include "platform/device_id.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

DeviceId DeviceIdOf(int fd) {
  DeviceId id;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return id;
  id.valid = true;
  unsigned int ttyDev = 0;
  if (isatty(fd) && ioctl(fd, TIOCGDEV, &ttyDev) == 0) {
    id.terminal = true;
    id.dev = static_cast<dev_t>(ttyDev);
  } else if (S_ISCHR(st.st_mode)) {
    id.terminal = true;
    id.dev = st.st_rdev;
  } else {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool SameDevice(const DeviceId& a, const DeviceId& b) {
  return a.valid && b.valid && a.terminal == b.terminal && a.dev == b.dev && a.ino == b.ino;
}

bool SameDevice(int a, int b) {
  return SameDevice(DeviceIdOf(a), DeviceIdOf(b));
}
