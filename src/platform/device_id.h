// Which device an open descriptor is, for telling whether two descriptors
// are one line. A terminal is known by its device number: a descriptor
// opened through /dev/tty carries /dev/tty's own inode, not the terminal's,
// so names and inodes would tell two ends of one terminal apart.
#pragma once

#include <sys/types.h>

#include "platform/descriptor_facts.h"

struct DeviceId {
  bool valid = false;     // the descriptor is open
  bool terminal = false;  // a terminal or other character device: dev is its device number
  dev_t dev = 0;          // else the file system's device
  ino_t ino = 0;          // and the inode
};

DeviceId DeviceIdOf(int fd);
DeviceId DeviceIdOf(const DescriptorFacts& facts);
bool SameDevice(const DeviceId& a, const DeviceId& b);
// Both descriptors open and on one device.
bool SameDevice(int a, int b);
