#include "platform/descriptor_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"
#include "support/fakes.h"

namespace {

TEST(DescriptorFacts, WhatEachKindOfDescriptorIs) {
  int sv[2], p[2], master = -1, slave = -1;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TempDir dir;
  int file = open(dir.Write("f", "x").c_str(), O_RDONLY);
  int null = open("/dev/null", O_RDWR);
  int closed = dup(0);
  close(closed);

  struct Case {
    const char* name;
    int fd;
    bool socket, pipe, regular, terminal;
  } cases[] = {
      {"socket", sv[0], true, false, false, false},
      {"pipe", p[0], false, true, false, false},
      {"file", file, false, false, true, false},
      {"a character device that is no terminal", null, false, false, false, false},
      {"terminal", slave, false, false, false, true},
  };
  for (const Case& c : cases) {
    DescriptorFacts f = FactsOf(c.fd);
    EXPECT_TRUE(f.open) << c.name;
    EXPECT_EQ(f.IsSocket(), c.socket) << c.name;
    EXPECT_EQ(f.IsPipe(), c.pipe) << c.name;
    EXPECT_EQ(f.IsRegular(), c.regular) << c.name;
    EXPECT_EQ(f.terminal, c.terminal) << c.name;
  }
  EXPECT_TRUE(FactsOf(null).IsCharDevice());
  // Known wherever the system answers TIOCGDEV (Linux does; qemu-user, which
  // runs the cross builds' tests, does not, and the door then goes by the
  // device number).
  unsigned int dev = 0;
  EXPECT_EQ(FactsOf(slave).ttyDevKnown, ioctl(slave, TIOCGDEV, &dev) == 0);
  EXPECT_FALSE(FactsOf(closed).open);
  EXPECT_FALSE(FactsOf(-1).open);
  for (int fd : {sv[0], sv[1], p[0], p[1], master, slave, file, null}) close(fd);
}

// A descriptor handed over at start is looked at once; one the door opened
// later, each time. A new listing, or forgetting one, looks again.
TEST(DescriptorFacts, HandedDescriptorsAreLookedUpOnceAndKept) {
  int p[2], sv[2];
  ASSERT_EQ(pipe(p), 0);
  RecordInheritedDescriptors();
  ASSERT_TRUE(FactsOf(p[0]).IsPipe());
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

  // Changed behind the door's back: what was looked up stays.
  ASSERT_EQ(dup2(sv[0], p[0]), p[0]);
  EXPECT_TRUE(FactsOf(p[0]).IsPipe());
  ForgetDescriptorFacts(p[0]);
  EXPECT_TRUE(FactsOf(p[0]).IsSocket());

  // Opened after the listing: looked up afresh.
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  EXPECT_TRUE(FactsOf(q[0]).IsPipe());
  ASSERT_EQ(dup2(sv[0], q[0]), q[0]);
  EXPECT_TRUE(FactsOf(q[0]).IsSocket());

  // A new listing looks again.
  ASSERT_EQ(dup2(q[1], p[0]), p[0]);
  EXPECT_TRUE(FactsOf(p[0]).IsSocket());
  RecordInheritedDescriptors();
  EXPECT_TRUE(FactsOf(p[0]).IsPipe());

  for (int fd : {p[0], p[1], q[0], q[1], sv[0], sv[1]}) close(fd);
  RecordInheritedDescriptors();
}

}  // namespace
