// What an open descriptor is: its file type and identity, and whether it is
// a terminal, from one fstat (and, for a character device only, one TCGETS
// and one TIOCGDEV; a socket, pipe or file is never a terminal).
//
// The descriptors the door was handed at start are looked up once and kept:
// the console, the caller's line and the check that the two are not one
// device all ask about them while the door starts, and the door never closes
// or replaces one of them. Any other descriptor is looked up afresh each
// time. RecordInheritedDescriptors (process.h) starts the keeping anew;
// ForgetDescriptorFacts drops what is kept of one descriptor that was
// changed from outside (a test that puts a pipe on standard input).
#pragma once

#include <sys/types.h>

struct DescriptorFacts {
  bool open = false;      // fstat answered
  mode_t type = 0;        // the S_IFMT bits of its mode
  bool terminal = false;  // a terminal (answers TCGETS)
  dev_t dev = 0;          // the file system's device,
  ino_t ino = 0;          // the inode
  dev_t rdev = 0;         // and a device file's own device number
  bool ttyDevKnown = false;
  unsigned int ttyDev = 0;  // a terminal's device number (TIOCGDEV)

  bool IsSocket() const;
  bool IsPipe() const;
  bool IsRegular() const;
  bool IsCharDevice() const;
};

DescriptorFacts FactsOf(int fd);
void ForgetDescriptorFacts(int fd);
