#include "app/service_host.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(ServiceUrl, WhatCountsAsAServiceUrl) {
  struct Case {
    std::string url;
    bool valid;
    const char* host = "";  // the host without its port, when valid
  } cases[] = {
      {"https://hub.example.net/api/quipwall.xml", true, "hub.example.net"},
      {"http://hub.example.net/api/quipwall.xml", true, "hub.example.net"},
      {"https://hub.example.net:8443/walls/main-1/q_w~x.xml", true, "hub.example.net"},
      {"https://[2001:db8::7]:443/api/quipwall.xml", true, "[2001:db8::7]"},
      {"http://[::1]/x", true, "[::1]"},
      {"http://127.0.0.1:8088/api/quipwall.xml", true, "127.0.0.1"},
      {"http://h/", true, "h"},
      {"https://h/" + std::string(1023, 'p'), true, "h"},
      {"https://h/" + std::string(1024, 'p'), false},
      {"", false},
      {"hub.example.net/api/quipwall.xml", false},
      {"ftp://hub.example.net/x", false},
      {"file:///etc/passwd", false},
      {"HTTPS://hub.example.net/x", false},
      {"https:/hub.example.net/x", false},
      {"https://hub.example.net", false},
      {"https:///x", false},
      {"https://user:pw@hub.example.net/x", false},
      {"https://hub.example.net:0/x", false},
      {"https://hub.example.net:99999/x", false},
      {"https://-K.example.net/x", false},
      {"https://hub.example.net/x?y=1", false},
      {"https://hub.example.net/x#top", false},
      {"https://hub.example.net/a%20b", false},
      {"https://hub.example.net/a b", false},
      {"https://hub.example.net/x'$(id)'", false},
      {"https://hub.example.net/x;rm", false},
      {"https://hub.example.net/{a,b}", false},
      {"https://hub.example.net/[1-9]", false},
      {"https://hub.example.net/x&y", false},
      {"https://hub.example.net/x\"y", false},
      {"https://hub.example.net/x\ny", false},
      {"https://hub.example.net/x\\y", false},
      {" https://hub.example.net/x", false},
      {"https://hub.example.net/x ", false},
  };
  for (const auto& c : cases) {
    std::optional<ServiceUrl> url = ParseServiceUrl(c.url);
    EXPECT_EQ(url.has_value(), c.valid) << c.url;
    if (!url || !c.valid) continue;
    EXPECT_EQ(url->Text(), c.url);
    EXPECT_EQ(url->Host(), c.host) << c.url;
  }
}

// The URL wins over the host for the post and the banner; a local URL (a
// tunnel's end) leaves the banner to the host when that names the service.
TEST(ServiceUrl, TheUrlInForceAndTheBannersHost) {
  const std::string words = std::string(" ") + ServiceTitleWords;
  const std::string built = std::string("http://") + ServiceHost + "/api/quipwall.xml";
  struct Case {
    const char* name;
    const char* url;     // QUIPWAL_SERVICE_URL, nullptr: not set
    const char* host;    // QUIPWAL_SERVICE_HOST, nullptr: not set
    std::string posted;  // empty: no post
    std::string title;
  } cases[] = {
      {"neither", nullptr, nullptr, built, ServiceHost + words},
      {"the host", nullptr, "wall.example.org:8080",
       "http://wall.example.org:8080/api/quipwall.xml", "wall.example.org:8080" + words},
      {"the URL wins", "https://hub.example.net:8443/api/quipwall.xml", "other.example.org",
       "https://hub.example.net:8443/api/quipwall.xml", "hub.example.net" + words},
      {"an empty URL is none", "", "wall.example.org", "http://wall.example.org/api/quipwall.xml",
       "wall.example.org" + words},
      {"a bad URL", "file:///etc/passwd", "wall.example.org", "", ServiceHost + words},
      {"a tunnel's end, named by the host", "http://127.0.0.1:8088/api/quipwall.xml",
       "hub.example.net", "http://127.0.0.1:8088/api/quipwall.xml", "hub.example.net" + words},
      {"a tunnel's end over IPv6, named", "http://[::1]:8088/api/quipwall.xml", "hub.example.net",
       "http://[::1]:8088/api/quipwall.xml", "hub.example.net" + words},
      {"localhost, named", "http://LocalHost:8080/q", "hub.example.net", "http://LocalHost:8080/q",
       "hub.example.net" + words},
      {"a tunnel's end, the build's name", "http://127.0.0.1:8088/api/quipwall.xml", nullptr,
       "http://127.0.0.1:8088/api/quipwall.xml", ServiceHost + words},
      {"a tunnel's end, the host local too", "http://127.0.0.1:8088/q", "127.0.0.1:8088",
       "http://127.0.0.1:8088/q", "127.0.0.1" + words},
      {"a tunnel's end, the host bad", "http://127.0.0.1:8088/q", "x;rm", "http://127.0.0.1:8088/q",
       "127.0.0.1" + words},
      {"a name like a loopback's", "http://127.example.net/q", "hub.example.net",
       "http://127.example.net/q", "127.example.net" + words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment url(kServiceUrlVariable, c.url);
    ScopedEnvironment host(kServiceHostVariable, c.host);
    std::optional<ServiceUrl> service = ServiceInUse();
    EXPECT_EQ(service ? service->Text() : std::string(), c.posted);
    EXPECT_EQ(ServiceTitleText(), c.title);
    EXPECT_EQ(ServiceProblem().empty(), !c.posted.empty());
  }
}

TEST(ServiceUrl, ABadUrlIsToldShownPrintable) {
  ScopedEnvironment url(kServiceUrlVariable, "https://hub\x1b[2J.example.net/x");
  EXPECT_EQ(ServiceProblem(),
            "The service URL QUIPWAL_SERVICE_URL=\"https://hub?[2J.example.net/x\" is not a valid "
            "service URL (http:// or https://, a host with an optional :port, and a path such as "
            "/api/quipwall.xml): no one-liner can be posted until it is set right.");
}
