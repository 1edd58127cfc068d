/*
 * Reduces what is known of a descriptor to a small value, so that two descriptors can be compared
 * field by field.
 */
#include "platform/device_id.h"

DeviceId DeviceIdOf(const DescriptorFacts& facts) {
  DeviceId id;
  if (!facts.open) return id;
  id.valid = true;
  if (facts.terminal && facts.ttyDevKnown) {
    id.terminal = true;
    id.dev = static_cast<dev_t>(facts.ttyDev);
  } else if (facts.IsCharDevice()) {
    id.terminal = true;
    id.dev = facts.rdev;
  } else {
    id.dev = facts.dev;
    id.ino = facts.ino;
  }
  return id;
}

DeviceId DeviceIdOf(int fd) {
  return DeviceIdOf(FactsOf(fd));
}

bool SameDevice(const DeviceId& a, const DeviceId& b) {
  // A terminal's ino stays 0, so only its device number counts; two closed descriptors do not
  // match, though their fields are equal.
  return a.valid && b.valid && a.terminal == b.terminal && a.dev == b.dev && a.ino == b.ino;
}

bool SameDevice(int a, int b) {
  return SameDevice(DeviceIdOf(a), DeviceIdOf(b));
}
