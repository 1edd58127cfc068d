/*
 * Pins down which strings pass as the service's host, and how an environment variable replaces the
 * built-in host both for the connection setting and in the title text.
 */
#include "app/service_host.h"

#include <gtest/gtest.h>

#include <string>

#include "service_texts.h"
#include "support/platform_fixture.h"

TEST(ServiceHost, WhatCountsAsAHost) {
  // A port is plain digits from 1 to 65535, so 65535 passes and 65536 fails. An IPv6 address needs
  // its brackets, a label between dots may not be empty or begin or end with a hyphen, and the
  // whole may have 255 characters but not 256.
  struct Case {
    std::string host;
    bool valid;
  } cases[] = {
      {"quipwall.example.net", true},
      {"localhost", true},
      {"192.0.2.7", true},
      {"wall-1.example.org:8080", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[2001:db8::7]:443", true},
      {"[::ffff:192.0.2.1]", true},
      {"host:65535", true},
      {std::string(255, 'a'), true},
      {"", false},
      {"a b", false},
      {"x;rm", false},
      {"'q'", false},
      {"\"q\"", false},
      {"$(id)", false},
      {"host:99999", false},
      {"host:65536", false},
      {"host:0", false},
      {"host:", false},
      {"host:80:81", false},
      {"host:8o", false},
      {"-K.example.net", false},
      {"host.-bad", false},
      {"bad-.example", false},
      {"a..b", false},
      {".example.net", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[]", false},
      {"[g::1]", false},
      {"::1", false},
      {"wall.example/evil", false},
      {"user@host", false},
      {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidServiceHost(c.host), c.valid) << c.host;
}

TEST(ServiceHost, TheEnvironmentChoosesTheHostAndTheTitle) {
  // The title is the host, one space and the fixed words, so the blocks below differ in the host
  // part alone.
  const std::string words = std::string(" ") + ServiceTitleWords;
  {
    ScopedEnvironment env(kServiceHostVariable, nullptr);
    EXPECT_EQ(ServiceHostInUse(), ServiceHost);
    EXPECT_EQ(ServiceTitleText(), ServiceHost + words);
  }
  {
    ScopedEnvironment env(kServiceHostVariable, "[::1]:8080");
    EXPECT_EQ(ServiceHostInUse(), "[::1]:8080");
    EXPECT_EQ(ServiceTitleText(), "[::1]:8080" + words);
  }
  {
    // Set but empty is the sysop's choice, and no host: the banner keeps the build's.
    ScopedEnvironment env(kServiceHostVariable, "");
    EXPECT_EQ(ServiceHostInUse(), "");
    EXPECT_EQ(ServiceTitleText(), ServiceHost + words);
  }
}
