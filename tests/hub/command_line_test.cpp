/*
 * Feeds argument lists to ParseInvocation and looks at the Invocation that comes back: the
 * command, its operands, the serve settings, the help topic and the error text. An empty error
 * means the line was accepted, so the good cases check it along with the values. The settings
 * file's text is handed in by the test, so no file is read here. HelpText and ParseListenAddress
 * are also called directly, for the usage texts and for single addresses.
 */
#include "hub/logic/command_line.h"

#include <gtest/gtest.h>

namespace {

// Parses without a settings file's text, as the second argument of ParseInvocation is left at its
// default. A --config among the arguments is therefore only noted by name.
Invocation Parse(const std::vector<std::string>& args) {
  return ParseInvocation(args);
}

TEST(CommandLine, Commands) {
  // The bare command pins the defaults. Later checks lean on them: a value that differs from these
  // must have come from an option or from the settings file.
  Invocation serve = Parse({"serve"});
  EXPECT_EQ(serve.command, HubCommand::Serve);
  EXPECT_EQ(serve.error, "");
  EXPECT_EQ(serve.database, "hub.sqlite");
  EXPECT_EQ(serve.serve.listen.host, "127.0.0.1");
  EXPECT_EQ(serve.serve.listen.port, 8080);
  EXPECT_EQ(serve.serve.maxEntries, 100);
  EXPECT_EQ(serve.serve.limits.postsPerMinute, 10);
  EXPECT_EQ(serve.serve.limits.repeatWindowSeconds, 600);
  EXPECT_EQ(serve.serve.maxConnections, 10000);
  EXPECT_EQ(serve.serve.maxConnectionsPerAddress, 128);
  EXPECT_TRUE(serve.serve.trustedProxies.empty());

  // An option's value may follow as the next argument or after "=", and both forms of
  // --trusted-proxy add to one list in the order given. A limit of 0 connections per address is
  // accepted, while --max-connections 0 is refused among the errors below.
  Invocation edge = Parse({"serve", "--max-connections", "50", "--max-connections-per-address", "0",
                           "--trusted-proxy", "127.0.0.1", "--trusted-proxy=10.0.0.0/8"});
  EXPECT_EQ(edge.error, "");
  EXPECT_EQ(edge.serve.maxConnections, 50);
  EXPECT_EQ(edge.serve.maxConnectionsPerAddress, 0);
  // Must stop the test on a wrong count, because the next line reads the second element.
  ASSERT_EQ(edge.serve.trustedProxies.size(), 2u);
  EXPECT_EQ(edge.serve.trustedProxies[1].prefixBits, 8);

  // The database option stands before the command here, so options are not tied to a place after
  // it. The brackets of "[::1]:0" are dropped from the host, and port 0 is a valid value.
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
  // No arguments at all ask for help rather than being an error. The two-word commands are told
  // apart by their second word, and options may follow the operands.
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
      {{"account", "remove", "fido"}, HubCommand::AccountRemove},
      {{"restore", "12"}, HubCommand::Restore},
      {{"ban", "add", "words", "buy now", "--dry-run"}, HubCommand::BanAdd},
      {{"ban", "remove", "3"}, HubCommand::BanRemove},
      {{"ban", "list"}, HubCommand::BanList},
      {{"backup", "copy.sqlite"}, HubCommand::Backup},
      {{"export", "--all", "--format=json"}, HubCommand::Export},
  };
  for (const Case& c : cases) {
    Invocation inv = Parse(c.args);
    // Prints the number of arguments and not the first one, as the first row has none.
    EXPECT_EQ(inv.error, "") << c.args.size();
    EXPECT_EQ(inv.command, c.command);
  }
  EXPECT_EQ(Parse({"account", "add", "Harbour-Lights.2"}).name, "Harbour-Lights.2");
  EXPECT_EQ(Parse({"remove", "12"}).id, 12);
  EXPECT_TRUE(Parse({"list", "--all"}).all);
  // The limit given to list lands in the same serve.maxEntries field that serve uses.
  EXPECT_EQ(Parse({"list", "--max-entries", "3"}).serve.maxEntries, 3);
  EXPECT_EQ(Parse({"import", "a.xml"}).file, "a.xml");
  // The blanks round the pattern are gone in the result, while those inside the BBS name stay.
  Invocation ban = Parse({"ban", "add", "alias", " Pixel@The Neon Cave ", "--dry-run"});
  EXPECT_EQ(ban.banKind, BanKind::kAlias);
  EXPECT_EQ(ban.pattern, "Pixel@The Neon Cave");
  EXPECT_TRUE(ban.dryRun);
  EXPECT_EQ(Parse({"ban", "remove", "3"}).id, 3);
  EXPECT_EQ(Parse({"export"}).format, ExportFormat::kXml);
  EXPECT_EQ(Parse({"export", "--format", "json"}).format, ExportFormat::kJson);
  EXPECT_EQ(Parse({"serve", "--title", "Harbour Net"}).serve.title, "Harbour Net");
  EXPECT_EQ(Parse({"backup", "/srv/copy"}).file, "/srv/copy");
}

TEST(CommandLine, ErrorsNameTheProblem) {
  // Each row pairs a wrong command line with a part its error must contain, so the wording round
  // that part may change freely. Some rows mark a boundary: a name of 65 letters is too long, id 0
  // is no id, and "::1:80" is refused because an IPv6 host needs its brackets. "-1" after
  // --max-posts-per-minute is taken as its value, so the error speaks of the number and not of an
  // unknown option.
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
      {{"serve", "--trusted-proxy", "proxy.example"}, "--trusted-proxy wants an address"},
      {{"serve", "--max-connections", "0"}, "--max-connections wants a number from 1"},
      {{"list", "--trusted-proxy", "::1"}, "--trusted-proxy is not an option of list"},
      {{"frob", "--help"}, "unknown command \"frob\""},
      {{"restore"}, "restore wants the one-liner's id"},
      {{"restore", "x"}, "restore wants a one-liner's id (a number), not \"x\""},
      {{"ban"}, "ban wants add, remove or list"},
      {{"ban", "add", "words"}, "ban add wants a kind (alias or words) and a pattern"},
      {{"ban", "add", "nick", "x"}, "ban add wants alias or words, not \"nick\""},
      {{"ban", "add", "alias", "Pixel"}, "an alias ban is ALIAS@BBS"},
      {{"ban", "add", "words", "--", "--"}, "a words ban holds at least one word"},
      {{"ban", "remove", "none"}, "ban remove wants a ban's id"},
      {{"ban", "list", "--dry-run"}, "--dry-run is not an option of ban list"},
      {{"backup"}, "backup wants the file to write the copy to"},
      {{"export", "--format", "csv"}, "--format wants xml or json"},
      {{"export", "--all"}, "export --all wants --format json"},
      {{"serve", "--title", ""}, "--title wants a text"},
  };
  for (const auto& [args, part] : cases) {
    Invocation inv = Parse(args);
    // An accepted line has an empty error, in which no part is found, so a row that wrongly parses
    // fails here too.
    EXPECT_NE(inv.error.find(part), std::string::npos)
        << (args.empty() ? "" : args[0]) << " gave \"" << inv.error << "\"";
  }
}

TEST(CommandLine, HelpForEachCommand) {
  // The second column is the topic help is asked for: empty for the whole usage, else the
  // command's words joined by a blank. Asking for help wins over an unknown option, as "serve
  // --bogus --help" shows, but not over an unknown command, which stays an error in the table
  // above.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, ""},
      {{"help"}, ""},
      {{"-h", "--db", "x"}, ""},
      {{"serve", "--help"}, "serve"},
      {{"serve", "--bogus", "--help"}, "serve"},
      {{"help", "serve"}, "serve"},
      {{"account", "--help"}, "account"},
      {{"account", "add", "--help"}, "account add"},
      {{"--help", "account", "list"}, "account list"},
      {{"list", "-h"}, "list"},
      {{"import", "--help"}, "import"},
      {{"ban", "--help"}, "ban"},
      {{"ban", "add", "--help"}, "ban add"},
      {{"help", "backup"}, "backup"},
  };
  for (const auto& [args, topic] : cases) {
    Invocation inv = Parse(args);
    // Reading the first argument is fine in this table, as no row is empty.
    EXPECT_EQ(inv.error, "") << args[0];
    EXPECT_EQ(inv.command, HubCommand::Help) << args[0];
    EXPECT_EQ(inv.helpTopic, topic) << args[0];
  }
  std::string all = HelpText();
  std::string serve = HelpText("serve");
  // A topic of one word that heads several commands gives the lines of them all, while "account
  // add" further down gives its own without those of "account passwd".
  std::string account = HelpText("account");
  EXPECT_NE(serve.find("--trusted-proxy"), std::string::npos);
  EXPECT_EQ(serve.find("account add"), std::string::npos);
  for (const char* c :
       {"account add", "account passwd", "account list", "account disable", "account enable"}) {
    EXPECT_NE(account.find(c), std::string::npos) << c;
    EXPECT_NE(all.find(c), std::string::npos) << c;
  }
  EXPECT_EQ(account.find("--listen"), std::string::npos);
  EXPECT_EQ(HelpText("account add").find("account passwd"), std::string::npos);
  // Every command's own lines stand in the whole usage as they are.
  std::string ban = HelpText("ban");
  for (const char* c : {"ban add alias", "ban remove ID", "ban list"})
    EXPECT_NE(ban.find(c), std::string::npos) << c;
  EXPECT_EQ(ban.find("account add"), std::string::npos);
  for (const char* c : {"serve", "list", "remove", "restore", "import", "backup", "export",
                        "account add", "account remove", "ban add"}) {
    std::string own = HelpText(c);
    // Cuts out the block between the first and second blank lines of the command's help, which
    // must then stand unchanged in the whole usage. Without a blank line, find gives npos, and
    // adding 2 wraps round to 1, so nearly the whole text would be searched for instead.
    std::string lines = own.substr(own.find("\n\n") + 2);
    lines = lines.substr(0, lines.find("\n\n"));
    EXPECT_NE(all.find(lines), std::string::npos) << c;
  }
  // Asking for the version wins over the missing second word, which alone would be an error.
  EXPECT_EQ(Parse({"account", "--version"}).command, HubCommand::Version);
}

// Parses with the given text standing in for the settings file. The name "hub.conf" is what the
// error messages start with. The file is a local, so the pointer to it is good only during the
// call.
Invocation WithSettings(const std::vector<std::string>& args, const std::string& text) {
  SettingsFile file{"hub.conf", text};
  return ParseInvocation(args, &file);
}

TEST(CommandLine, SettingsFile) {
  // Without the file's text, --config only names it; serve's settings stay.
  Invocation named = Parse({"serve", "--config", "/etc/quipwal-hub/hub.conf"});
  EXPECT_EQ(named.error, "");
  EXPECT_EQ(named.config, "/etc/quipwal-hub/hub.conf");
  EXPECT_EQ(named.serve.maxEntries, 100);

  // Mixes what an edited file may hold: both kinds of line end, blank lines, indented comments, a
  // tab between name and value, and blanks after the value. The last line has no line end and sets
  // repeat-window to 0, which differs from the default of 600, so the check below shows that it
  // was read.
  const std::string text =
      "# a comment\r\n"
      "\r\n"
      "  listen\t0.0.0.0:9000  \r\n"
      "max-entries 20\n"
      "   # an indented comment\n"
      "trusted-proxy 10.0.0.0/8\n"
      "repeat-window 0";  // no line end at the end
  Invocation file = WithSettings({"serve", "--config", "hub.conf"}, text);
  EXPECT_EQ(file.error, "");
  EXPECT_EQ(file.serve.listen.host, "0.0.0.0");
  EXPECT_EQ(file.serve.listen.port, 9000);
  EXPECT_EQ(file.serve.maxEntries, 20);
  EXPECT_EQ(file.serve.limits.repeatWindowSeconds, 0);
  ASSERT_EQ(file.serve.trustedProxies.size(), 1u);

  // The command line's options win, wherever they stand; repeatable ones add up.
  Invocation both = WithSettings({"--db", "x.sqlite", "serve", "--listen", "127.0.0.1:0",
                                  "--config", "hub.conf", "--trusted-proxy", "::1"},
                                 text);
  EXPECT_EQ(both.error, "");
  EXPECT_EQ(both.database, "x.sqlite");
  // Port 0 comes from the command line in place of the file's 9000, while the 20 entries, not
  // given there, still come from the file.
  EXPECT_EQ(both.serve.listen.port, 0);
  EXPECT_EQ(both.serve.maxEntries, 20);
  // One proxy is from the file and one from the command line.
  EXPECT_EQ(both.serve.trustedProxies.size(), 2u);

  const std::pair<std::string, std::string> errors[] = {
      {"listen\n", "hub.conf line 1: listen wants a value"},
      {"\n\nmax-entries 0\n", "hub.conf line 3: --max-entries wants a number from 1 to 1000"},
      {"listen 127.0.0.1:8080 # the default\n", "line 1: --listen wants ADDR:PORT"},
      {"--listen 127.0.0.1:8080\n", "line 1: a setting is named without its \"--\""},
      {"db /var/lib/hub.sqlite\n", "line 1: the database is no setting of the file: give --db"},
      {"config other.conf\n", "line 1: unknown setting \"config\""},
      {"all\n", "line 1: unknown setting \"all\""},
      {"listen=127.0.0.1:80\n", "line 1: unknown setting \"listen=127.0.0.1:80\""},
  };
  for (const auto& [text, part] : errors) {
    Invocation inv = WithSettings({"serve", "--config", "hub.conf"}, text);
    EXPECT_NE(inv.error.find(part), std::string::npos) << text << " gave \"" << inv.error << "\"";
  }
  // Only the error for a wrong command is looked for, as the text of the file does not matter to
  // it.
  EXPECT_NE(Parse({"list", "--config", "hub.conf"}).error.find("--config is not an option of list"),
            std::string::npos);
  EXPECT_EQ(Parse({"serve", "--config="}).error, "--config wants a file name");
  EXPECT_NE(HelpText("serve").find("--config FILE"), std::string::npos);
}

TEST(CommandLine, ListenAddresses) {
  // The host and port count only where ok is true; the refused rows fill them with "" and 0.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // Brackets go from the host but a zone such as "%eth0" stays. Refused are an empty host, an
  // empty or negative port, a missing colon after the bracket, "v4" in brackets and a blank in the
  // name.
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
    // Needs the address itself and not just c.ok, since a refused address cannot be dereferenced;
    // the mismatch has already been reported above.
    if (a && c.ok) {
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    }
  }
}

}  // namespace
