/*
 * Checks how the hub's arguments become an Invocation: which command runs, which options it takes
 * and what the error says when they do not fit. An empty error string is the sign of success, so
 * the tests look at it as well as at the parsed values. Listen addresses are tried through whole
 * command lines and then directly through ParseListenAddress, where host and port can be compared
 * piece by piece.
 */
#include "hub/logic/command_line.h"

#include <gtest/gtest.h>

namespace {

Invocation Parse(const std::vector<std::string>& args) {
  return ParseInvocation(args);
}

TEST(CommandLine, Commands) {
  // A bare command pins the defaults. They are part of what users see, so changing one in the
  // parser means changing it here.
  Invocation serve = Parse({"serve"});
  EXPECT_EQ(serve.command, HubCommand::Serve);
  EXPECT_EQ(serve.error, "");
  EXPECT_EQ(serve.database, "hub.sqlite");
  EXPECT_EQ(serve.serve.listen.host, "127.0.0.1");
  EXPECT_EQ(serve.serve.listen.port, 8080);
  EXPECT_EQ(serve.serve.maxEntries, 14);
  EXPECT_EQ(serve.serve.limits.postsPerMinute, 10);
  EXPECT_EQ(serve.serve.limits.repeatWindowSeconds, 600);

  // Mixes both spellings, --name=value and --name value, and puts --db ahead of the command, so
  // the parser must not take the first argument for the command. Port 0 and a post limit of 0 are
  // legal values, not signs of a missing option.
  Invocation full = Parse({"--db", "/var/lib/hub.db", "serve", "--listen=[::1]:0", "--max-entries",
                           "20", "--max-posts-per-minute", "0", "--repeat-window=30", "--threads",
                           "8", "--timeout", "2", "--ready-file", "r"});
  EXPECT_EQ(full.error, "");
  EXPECT_EQ(full.database, "/var/lib/hub.db");
  EXPECT_EQ(full.serve.listen.host, "::1");
  EXPECT_EQ(full.serve.listen.port, 0);
  EXPECT_EQ(full.serve.maxEntries, 20);
  EXPECT_EQ(full.serve.limits.postsPerMinute, 0);
  EXPECT_EQ(full.serve.limits.repeatWindowSeconds, 30);
  EXPECT_EQ(full.serve.threads, 8);
  EXPECT_EQ(full.serve.timeoutSeconds, 2);
  EXPECT_EQ(full.serve.readyFile, "r");

  struct Case {
    std::vector<std::string> args;
    HubCommand command;
  };
  // No arguments at all count as a request for help, not as an error, and --help wins over the
  // command before it.
  const Case cases[] = {
      {{}, HubCommand::Help},
      {{"help"}, HubCommand::Help},
      {{"serve", "--help"}, HubCommand::Help},
      {{"--version"}, HubCommand::Version},
      {{"account", "add", "fido"}, HubCommand::AccountAdd},
      {{"account", "passwd", "fido"}, HubCommand::AccountPasswd},
      {{"account", "list"}, HubCommand::AccountList},
      {{"account", "disable", "fido"}, HubCommand::AccountDisable},
      {{"account", "enable", "fido", "--db", "x"}, HubCommand::AccountEnable},
      {{"list", "--all"}, HubCommand::List},
      {{"remove", "12"}, HubCommand::Remove},
      {{"import", "oneliners.xml"}, HubCommand::Import},
  };
  for (const Case& c : cases) {
    Invocation inv = Parse(c.args);
    EXPECT_EQ(inv.error, "") << c.args.size();
    EXPECT_EQ(inv.command, c.command);
  }
  EXPECT_EQ(Parse({"account", "add", "Harbour-Lights.2"}).name, "Harbour-Lights.2");
  EXPECT_EQ(Parse({"remove", "12"}).id, 12);
  EXPECT_TRUE(Parse({"list", "--all"}).all);
  // The list command keeps its entry limit in the serve options too; there is no separate field
  // for it.
  EXPECT_EQ(Parse({"list", "--max-entries", "3"}).serve.maxEntries, 3);
  EXPECT_EQ(Parse({"import", "a.xml"}).file, "a.xml");
}

TEST(CommandLine, ErrorsNameTheProblem) {
  // Each row pairs the arguments with a piece of the message. The pieces carry the option name or
  // the offending value, so the wording around them can change without breaking the test.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"account"}, "account wants"},
      {{"account", "rename", "x"}, "unknown account command"},
      {{"account", "add"}, "wants an account name"},
      {{"account", "add", "two words"}, "an account name is"},
      {{"account", "add", std::string(65, 'a')}, "an account name is"},
      {{"account", "list", "extra"}, "unexpected argument \"extra\""},
      {{"remove"}, "wants the one-liner's id"},
      {{"remove", "abc"}, "not \"abc\""},
      {{"remove", "0"}, "not \"0\""},
      {{"import"}, "wants a list file"},
      {{"serve", "--listen", "8080"}, "--listen wants ADDR:PORT"},
      {{"serve", "--listen", "::1:80"}, "--listen wants"},
      {{"serve", "--listen", "host:99999"}, "--listen wants"},
      {{"serve", "--listen"}, "--listen wants a value"},
      {{"serve", "--max-entries", "0"}, "--max-entries wants a number from 1 to 1000"},
      {{"serve", "--max-entries", "12x"}, "not \"12x\""},
      {{"serve", "--threads", "0"}, "--threads wants"},
      {{"serve", "--max-posts-per-minute", "-1"}, "0 (no limit)"},
      {{"serve", "--all"}, "--all is not an option of serve"},
      {{"list", "--listen", "a:1"}, "--listen is not an option of list"},
      {{"serve", "--bogus"}, "unknown option --bogus"},
      {{"list", "--all=yes"}, "--all takes no value"},
      {{"--db=", "list"}, "--db wants a file name"},
  };
  for (const auto& [args, part] : cases) {
    Invocation inv = Parse(args);
    // A parse that wrongly succeeds fails here as well, since no expected piece is found in an
    // empty error.
    EXPECT_NE(inv.error.find(part), std::string::npos)
        << (args.empty() ? "" : args[0]) << " gave \"" << inv.error << "\"";
  }
}

TEST(CommandLine, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // An IPv6 host needs brackets, because its own colons would hide where the port begins; they are
  // stripped from the result, so [::1]:8080 gives ::1 and 8080. Brackets around something that is
  // not IPv6 are refused, and so is a port without its colon. The zone after % stays in the host.
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"localhost:80", true, "localhost", 80},
      {"[::1]:8080", true, "::1", 8080},
      {"[::]:1", true, "::", 1},
      {"[fe80::1%eth0]:9", true, "fe80::1%eth0", 9},
      {":8080", false, "", 0},
      {"host:", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"[v4]:80", false, "", 0},
      {"a b:80", false, "", 0},
      {"host:-1", false, "", 0},
  };
  for (const Case& c : cases) {
    auto a = ParseListenAddress(c.text);
    EXPECT_EQ(a.has_value(), c.ok) << c.text;
    // Rows that must be refused carry a blank host and port 0 as fillers, which are not compared.
    // The check on a also keeps an unexpected refusal from being read through.
    if (a && c.ok) {
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    }
  }
}

}  // namespace
