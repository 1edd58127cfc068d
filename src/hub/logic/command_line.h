// The command line of quipwal-hub: which command, with which settings.
//
//   quipwal-hub [--db FILE] COMMAND [OPTION...] [ARGUMENT...]
//
// --db may stand anywhere; every other option belongs to one command, and an
// option of another command, an unknown one or a bad value is an error that
// names it. Options take their value as the next argument or after "=".
//
// serve --config FILE reads serve's options from a settings file, one a line:
// the option's name without its "--", blanks, its value ("listen
// 127.0.0.1:8080"); blank lines and lines whose first non-blank is "#" are
// left out. They pass the same checks as on the command line, and the
// command line's options come after them, so those win (a repeatable one,
// --trusted-proxy, adds to the file's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/logic/bans.h"
#include "hub/logic/client_address.h"
#include "hub/logic/post_rules.h"

// The program's exit codes, as --help and the man page list them.
enum HubExit : int {
  kExitOk = 0,
  kExitFailure = 1,   // the command could not be carried out (e.g. address in use)
  kExitUsage = 2,     // bad arguments, a bad name, no password
  kExitDatabase = 3,  // the database cannot be opened or is not a hub's
  kExitExists = 4,    // the account name exists
  kExitNotFound = 5,  // no such account, one-liner or ban
};

enum class HubCommand {
  Help,
  Version,
  Serve,
  AccountAdd,
  AccountPasswd,
  AccountList,
  AccountDisable,
  AccountEnable,
  AccountRemove,
  List,
  Remove,
  Restore,
  BanAdd,
  BanRemove,
  BanList,
  Import,
  Backup,
  Export,
};

enum class ExportFormat { kXml, kJson };

struct ListenAddress {
  std::string host = "127.0.0.1";  // without the brackets of an IPv6 address
  int port = 8080;                 // 0: any free port
};

struct ServeSettings {
  ListenAddress listen;
  int maxEntries = 100;  // the doors' wall, the page's and the JSON's first page
  std::string title = "quipwal one-liners";  // the web page's and the feed's
  RateLimits limits;
  int threads = 4;         // event loops serving the connections
  int timeoutSeconds = 5;  // an idle connection, a client slow to send or to read
  int maxConnections = 10000;
  int maxConnectionsPerAddress = 128;  // 0: no limit
  std::vector<AddressRange> trustedProxies;
  std::string readyFile;  // written with ADDR:PORT once listening
};

// The database without --db, as built: hub.sqlite in the current directory,
// or the service's own where a package sets it up.
std::string_view DefaultDatabase();

struct Invocation {
  HubCommand command = HubCommand::Help;
  std::string error;  // set: bad arguments, say it and exit kExitUsage
  std::string database{DefaultDatabase()};
  std::string config;  // serve --config: the settings file to read
  ServeSettings serve;
  std::string name;                   // account commands
  std::int64_t id = 0;                // remove, restore, ban remove
  bool all = false;                   // list --all, export --all
  std::string file;                   // import, backup
  BanKind banKind = BanKind::kWords;  // ban add
  std::string pattern;                // ban add
  bool dryRun = false;                // ban add --dry-run
  ExportFormat format = ExportFormat::kXml;
  std::string helpTopic;  // Help: "" for all, else a command ("serve", "account", "account add")
};

// A settings file as read: its name, for the messages, and its text.
struct SettingsFile {
  std::string name;
  std::string text;
};

// args without argv[0]. With settings (the file --config named), its
// options are applied before the command line's; without, --config only
// names the file, for the caller to read and parse again with it.
Invocation ParseInvocation(const std::vector<std::string>& args,
                           const SettingsFile* settings = nullptr);

// "127.0.0.1:8080", "localhost:80", "[::1]:8080", "0.0.0.0:0".
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The usage of every command, or of one command or group ("account", "ban").
std::string HelpText(std::string_view topic = "");
