/*
 * Turns the program's arguments, and for serve the text of a settings file, into one Invocation,
 * or into an error text in it. ParseInvocation first sorts the arguments into words and options,
 * then finds the command, applies the file's settings and after them the command line's options,
 * and last checks the command's own arguments. One table of option rules serves both sources, so a
 * setting has the same limits and messages wherever it is given. The help is built from a second
 * table whose keys must match the names CommandName gives.
 */
#include "hub/logic/command_line.h"

#include <array>
#include <charconv>
#include <functional>

#include "hub/logic/basic_auth.h"

namespace {

struct OptionRule {
  std::string_view name;
  std::vector<HubCommand> commands;  // where it may stand
  bool takesValue;
  // Applies the value; returns an error text or "".
  std::function<std::string(Invocation&, std::string_view)> apply;
};

// The whole text must be the number: "12x", " 12" and "+12" are refused. A number outside low to
// high is still written to value, so callers must not use value after false.
bool ParseInt(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

std::function<std::string(Invocation&, std::string_view)> IntSetter(std::string_view option,
                                                                    std::int64_t low,
                                                                    std::int64_t high,
                                                                    int ServeSettings::*field) {
  // The lambda copies the option's name as a view, not its characters, so the name must outlive
  // the table; the string literals passed below do.
  return [=](Invocation& inv, std::string_view text) -> std::string {
    std::int64_t v;
    if (!ParseInt(text, low, high, v))
      return std::string(option) + " wants a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not \"" + std::string(text) + "\"";
    // The cast loses nothing as long as the high bound given for the option fits an int, which
    // holds for every row of the table.
    inv.serve.*field = static_cast<int>(v);
    return "";
  };
}

// Like IntSetter, but for the fields of RateLimits and with 0 always allowed, which the message
// explains as no limit. The largest bound used is the repeat window's 31 days, 2678400 seconds.
std::function<std::string(Invocation&, std::string_view)> LimitSetter(std::string_view option,
                                                                      std::int64_t high,
                                                                      int RateLimits::*field) {
  return [=](Invocation& inv, std::string_view text) -> std::string {
    std::int64_t v;
    if (!ParseInt(text, 0, high, v))
      return std::string(option) + " wants a number from 0 (no limit) to " + std::to_string(high) +
             ", not \"" + std::string(text) + "\"";
    inv.serve.limits.*field = static_cast<int>(v);
    return "";
  };
}

// Built at the first call and kept until the program ends, so the pointers FindRule hands out stay
// valid. A new option needs a row here to be accepted, and its text in the help table to be shown.
const std::vector<OptionRule>& OptionRules() {
  using C = HubCommand;
  static const std::vector<OptionRule> rules = {
      {"--listen",
       {C::Serve},
       true,
       [](Invocation& inv, std::string_view text) -> std::string {
         auto address = ParseListenAddress(text);
         if (!address)
           return "--listen wants ADDR:PORT, such as 127.0.0.1:8080, not \"" + std::string(text) +
                  "\"";
         inv.serve.listen = *address;
         return "";
       }},
      {"--max-entries",
       {C::Serve, C::List},
       true,
       IntSetter("--max-entries", 1, 1000, &ServeSettings::maxEntries)},
      {"--max-posts-per-minute",
       {C::Serve},
       true,
       LimitSetter("--max-posts-per-minute", 1000000, &RateLimits::postsPerMinute)},
      {"--repeat-window",
       {C::Serve},
       true,
       LimitSetter("--repeat-window", std::int64_t{31} * 86400, &RateLimits::repeatWindowSeconds)},
      {"--threads", {C::Serve}, true, IntSetter("--threads", 1, 256, &ServeSettings::threads)},
      {"--max-connections",
       {C::Serve},
       true,
       IntSetter("--max-connections", 1, 1000000, &ServeSettings::maxConnections)},
      {"--max-connections-per-address",
       {C::Serve},
       true,
       IntSetter("--max-connections-per-address", 0, 1000000,
                 &ServeSettings::maxConnectionsPerAddress)},
      {"--trusted-proxy",
       {C::Serve},
       true,
       [](Invocation& inv, std::string_view text) -> std::string {
         auto range = ParseAddressRange(text);
         if (!range)
           return "--trusted-proxy wants an address or a range such as 10.0.0.0/8, not \"" +
                  std::string(text) + "\"";
         // Ranges add up: those from the settings file stay when the command line gives more,
         // while the single-valued options are overwritten by the later one.
         inv.serve.trustedProxies.push_back(*range);
         return "";
       }},
      {"--timeout",
       {C::Serve},
       true,
       IntSetter("--timeout", 1, 3600, &ServeSettings::timeoutSeconds)},
      {"--ready-file",
       {C::Serve},
       true,
       [](Invocation& inv, std::string_view text) -> std::string {
         if (text.empty()) return "--ready-file wants a file name";
         inv.serve.readyFile = std::string(text);
         return "";
       }},
      {"--config",
       {C::Serve},
       true,
       [](Invocation& inv, std::string_view text) -> std::string {
         // Only the name is noted here; the file's text reaches ParseInvocation as its settings
         // argument.
         if (text.empty()) return "--config wants a file name";
         inv.config = std::string(text);
         return "";
       }},
      {"--title",
       {C::Serve},
       true,
       [](Invocation& inv, std::string_view text) -> std::string {
         if (text.empty() || text.size() > 200) return "--title wants a text of 1 to 200 bytes";
         inv.serve.title = std::string(text);
         return "";
       }},
      {"--all",
       {C::List, C::Export},
       false,
       [](Invocation& inv, std::string_view) -> std::string {
         inv.all = true;
         return "";
       }},
      {"--dry-run",
       {C::BanAdd},
       false,
       [](Invocation& inv, std::string_view) -> std::string {
         inv.dryRun = true;
         return "";
       }},
      {"--format",
       {C::Export},
       true,
       [](Invocation& inv, std::string_view text) -> std::string {
         if (text == "xml") {
           inv.format = ExportFormat::kXml;
         } else if (text == "json") {
           inv.format = ExportFormat::kJson;
         } else {
           return "--format wants xml or json, not \"" + std::string(text) + "\"";
         }
         return "";
       }},
  };
  return rules;
}

// Gives nullptr for "--db" as well, since that option has no row; callers deal with it before they
// look here or by its name.
const OptionRule* FindRule(std::string_view name) {
  for (const OptionRule& rule : OptionRules()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

bool RuleAllows(const OptionRule& rule, HubCommand command) {
  for (HubCommand c : rule.commands) {
    if (c == command) return true;
  }
  return false;
}

// The carriage return is among the blanks, so a file with CRLF line ends reads the same.
std::string_view TrimBlanks(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// Applies serve's options from a settings file, line by line: "" or the
// first problem, after the file's name and the line's number.
std::string ApplySettings(Invocation& inv, const SettingsFile& file) {
  std::string_view text = file.text;
  // The number moves on for blank lines and comments too, so a message names the line as an editor
  // counts it.
  for (int number = 1; !text.empty(); ++number) {
    std::size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    // The line is cut off before anything can skip it, or a blank line would be read for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    std::string where = file.name + " line " + std::to_string(number) + ": ";
    std::size_t blank = line.find_first_of(" \t");
    std::string name(line.substr(0, blank));
    // The value is all that follows the name, with the blanks inside it kept: "title Our wall"
    // sets "Our wall". A "#" after the name belongs to the value, as only a line starting with one
    // is a comment.
    std::string_view value =
        blank == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(blank));
    if (name[0] == '-')
      return where + "a setting is named without its \"--\", as in \"listen 127.0.0.1:8080\"";
    if (name == "db") return where + "the database is no setting of the file: give --db";
    const OptionRule* rule = FindRule("--" + name);
    // Options of other commands are unknown here, and so is "config", so one settings file cannot
    // name another.
    if (!rule || !RuleAllows(*rule, HubCommand::Serve) || rule->name == "--config")
      return where + "unknown setting \"" + name + "\"";
    if (rule->takesValue && value.empty()) return where + name + " wants a value";
    if (!rule->takesValue && !value.empty()) return where + name + " takes no value";
    std::string problem = rule->apply(inv, value);
    if (!problem.empty()) return where + problem;
  }
  return "";
}

// These names appear in error messages and are also the help topics, compared letter for letter
// with kHelpSections, so a change here must be made there too.
std::string_view CommandName(HubCommand c) {
  switch (c) {
    case HubCommand::Serve:
      return "serve";
    case HubCommand::AccountAdd:
      return "account add";
    case HubCommand::AccountPasswd:
      return "account passwd";
    case HubCommand::AccountList:
      return "account list";
    case HubCommand::AccountDisable:
      return "account disable";
    case HubCommand::AccountEnable:
      return "account enable";
    case HubCommand::AccountRemove:
      return "account remove";
    case HubCommand::List:
      return "list";
    case HubCommand::Remove:
      return "remove";
    case HubCommand::Restore:
      return "restore";
    case HubCommand::BanAdd:
      return "ban add";
    case HubCommand::BanRemove:
      return "ban remove";
    case HubCommand::BanList:
      return "ban list";
    case HubCommand::Import:
      return "import";
    case HubCommand::Backup:
      return "backup";
    case HubCommand::Export:
      return "export";
    case HubCommand::Help:
      return "help";
    case HubCommand::Version:
      return "--version";
  }
  return "";
}

// An option as typed, kept until the command is known. No value and an empty one differ: "--all"
// has none, while "--title=" has an empty one that its rule then refuses.
struct GivenOption {
  std::string name;
  std::optional<std::string> value;
};

// Works on its own copy and keeps what was parsed so far, adding only the error.
Invocation Fail(Invocation inv, std::string error) {
  inv.error = std::move(error);
  return inv;
}

// The command and how many positional words it takes after its own name.
bool IdentifyCommand(const std::vector<std::string>& words, HubCommand& command,
                     std::size_t& nameWords, std::size_t& arguments, std::string& error) {
  if (words.empty()) {
    command = HubCommand::Help;
    nameWords = 0;
    arguments = 0;
    return true;
  }
  struct Entry {
    std::string_view first, second;
    HubCommand command;
    std::size_t arguments;
  };
  // The size must follow the rows: a larger one would compile and leave blank rows at the end, and
  // a blank row matches an empty word.
  static constexpr std::array<Entry, 17> kCommands = {{
      {"serve", "", HubCommand::Serve, 0},
      {"account", "add", HubCommand::AccountAdd, 1},
      {"account", "passwd", HubCommand::AccountPasswd, 1},
      {"account", "list", HubCommand::AccountList, 0},
      {"account", "disable", HubCommand::AccountDisable, 1},
      {"account", "enable", HubCommand::AccountEnable, 1},
      {"account", "remove", HubCommand::AccountRemove, 1},
      {"list", "", HubCommand::List, 0},
      {"remove", "", HubCommand::Remove, 1},
      {"restore", "", HubCommand::Restore, 1},
      {"ban", "add", HubCommand::BanAdd, 2},
      {"ban", "remove", HubCommand::BanRemove, 1},
      {"ban", "list", HubCommand::BanList, 0},
      {"import", "", HubCommand::Import, 1},
      {"backup", "", HubCommand::Backup, 1},
      {"export", "", HubCommand::Export, 0},
      {"help", "", HubCommand::Help, 0},
  }};
  for (const Entry& e : kCommands) {
    if (words[0] != e.first) continue;
    // The words after a one-word command are its arguments, so they are not looked at here; the
    // caller counts them.
    if (e.second.empty()) {
      command = e.command;
      nameWords = 1;
      arguments = e.arguments;
      return true;
    }
    if (words.size() >= 2 && words[1] == e.second) {
      command = e.command;
      nameWords = 2;
      arguments = e.arguments;
      return true;
    }
  }
  // Reached by a group's name alone or with a second word it does not know. "ban" gives "ban wants
  // add, remove or list", and "ban lift" gives: unknown ban command "lift".
  if (words[0] == "account" || words[0] == "ban") {
    const char* wanted = words[0] == "account" ? "add, passwd, list, disable, enable or remove"
                                               : "add, remove or list";
    error = words.size() < 2 ? words[0] + " wants " + wanted
                             : "unknown " + words[0] + " command \"" + words[1] + "\"";
  } else {
    error = "unknown command \"" + words[0] + "\"";
  }
  return false;
}

// The usage asked for: a command's, a group's ("account") or all.
Invocation HelpFor(Invocation inv, const std::vector<std::string>& words) {
  inv.command = HubCommand::Help;
  if (words.empty()) return inv;
  // A group's name alone is no command and would fail below, but it is a topic HelpText knows.
  if ((words[0] == "account" || words[0] == "ban") && words.size() == 1) {
    inv.helpTopic = words[0];
    return inv;
  }
  HubCommand command;
  std::size_t nameWords = 0, arguments = 0;
  std::string error;
  // Words after the command are not counted, so "list x --help" still shows the usage of list,
  // while an unknown command stays an error.
  if (!IdentifyCommand(words, command, nameWords, arguments, error)) return Fail(inv, error);
  // For "help help" the topic stays empty, which means the whole usage.
  if (command != HubCommand::Help) inv.helpTopic = std::string(CommandName(command));
  return inv;
}

}  // namespace

// Splits the address at the colon before the port. Whether the host exists or is well formed is
// not settled here, only that its characters are allowed ones.
std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view portText;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    // In "[::1]:8080" the bracket closes at index 4, so the host is the three characters "::1" and
    // the port starts at index 6.
    address.host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
    // Brackets are for IPv6 only, so a name or an IPv4 address inside them is refused.
    if (address.host.find(':') == std::string::npos) return std::nullopt;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
  }
  if (address.host.empty()) return std::nullopt;
  for (char c : address.host) {
    // The colon can only come from a bracketed host, as the other branch has refused it; "%" lets
    // an IPv6 zone through.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '%' || c == '_';
    if (!ok) return std::nullopt;
  }
  std::int64_t port;
  if (!ParseInt(portText, 0, 65535, port)) return std::nullopt;
  address.port = static_cast<int>(port);
  return address;
}

// The QUIPWAL_HUB_DATABASE macro settles this path when the program is built, and the help shows
// it as the default.
std::string_view DefaultDatabase() {
  return QUIPWAL_HUB_DATABASE;
}

// Options may stand before, between or after the words, so nothing is judged until all arguments
// are sorted. The first problem found ends the parse through Fail. Without settings, or for a
// command other than serve, the settings step is left out.
Invocation ParseInvocation(const std::vector<std::string>& args, const SettingsFile* settings) {
  Invocation inv;
  std::vector<std::string> words;
  std::vector<GivenOption> options;
  bool onlyWords = false;
  bool helpWanted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are words. Anything else starting with "-" is an option
    // unless "--" came before it, so a ban pattern such as "-x@*" needs "--" in front.
    if (onlyWords || a.size() < 2 || a[0] != '-' || a == "-") {
      words.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyWords = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      helpWanted = true;
      continue;
    }
    if (a == "--version") {
      // Returns at once: the arguments after it are not read, and the options before it are never
      // checked.
      inv.command = HubCommand::Version;
      return inv;
    }
    GivenOption option;
    // Only the first "=" divides, so "--title=a=b" sets the title "a=b".
    std::size_t eq = a.find('=');
    option.name = a.substr(0, eq);
    if (eq != std::string::npos) option.value = a.substr(eq + 1);
    const OptionRule* rule = FindRule(option.name);
    // The table has no row for "--db", so it is named here; otherwise its file name would be taken
    // for a word.
    bool takesValue = rule ? rule->takesValue : option.name == "--db";
    if (takesValue && !option.value) {
      if (i + 1 >= args.size()) return Fail(inv, option.name + " wants a value");
      // The next argument is taken whatever it looks like, so "--title --help" sets the title to
      // "--help" and shows no usage.
      option.value = args[++i];
    }
    options.push_back(std::move(option));
  }

  // "help [COMMAND]" and "COMMAND --help": that command's usage (or all).
  if (!words.empty() && words[0] == "help") {
    helpWanted = true;
    words.erase(words.begin());
  }
  // Comes before the options are checked, so a wrong option beside --help does not keep the usage
  // from being shown.
  if (helpWanted) return HelpFor(inv, words);

  std::size_t nameWords = 0, arguments = 0;
  std::string error;
  if (!IdentifyCommand(words, inv.command, nameWords, arguments, error)) return Fail(inv, error);
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(nameWords),
                                words.end());
  std::string commandName(CommandName(inv.command));
  if (rest.size() < arguments) {
    // Fits the account commands that take a name; the switch replaces it for the others that need
    // arguments. Commands that need none never get here.
    std::string wanted = "an account name";
    switch (inv.command) {
      case HubCommand::Remove:
      case HubCommand::Restore:
        wanted = "the one-liner's id";
        break;
      case HubCommand::Import:
        wanted = "a list file";
        break;
      case HubCommand::Backup:
        wanted = "the file to write the copy to";
        break;
      case HubCommand::BanAdd:
        wanted = "a kind (alias or words) and a pattern";
        break;
      case HubCommand::BanRemove:
        wanted = "the ban's id";
        break;
      default:
        break;
    }
    return Fail(inv, commandName + " wants " + wanted);
  }
  // From here on rest holds exactly as many words as the command takes, which the indexing of rest
  // further down relies on.
  if (rest.size() > arguments) return Fail(inv, "unexpected argument \"" + rest[arguments] + "\"");

  // The settings file's options first, so the command line's win.
  if (settings && inv.command == HubCommand::Serve) {
    std::string problem = ApplySettings(inv, *settings);
    if (!problem.empty()) return Fail(inv, problem);
  }
  for (const GivenOption& option : options) {
    if (option.name == "--db") {
      // The value is there to read, because the sorting above gave every "--db" one or failed. If
      // it is given twice, the last counts.
      if (option.value->empty()) return Fail(inv, "--db wants a file name");
      inv.database = *option.value;
      continue;
    }
    const OptionRule* rule = FindRule(option.name);
    if (!rule) return Fail(inv, "unknown option " + option.name);
    if (!RuleAllows(*rule, inv.command))
      return Fail(inv, option.name + " is not an option of " + commandName);
    // Catches "--all=yes", where a value was attached to a plain switch.
    if (!rule->takesValue && option.value) return Fail(inv, option.name + " takes no value");
    // The text passed may be a temporary that ends with this statement, so a rule must copy what
    // it keeps, as the table's rules do.
    std::string problem = rule->apply(inv, option.value.value_or(""));
    if (!problem.empty()) return Fail(inv, problem);
  }

  switch (inv.command) {
    case HubCommand::AccountAdd:
    case HubCommand::AccountPasswd:
    case HubCommand::AccountDisable:
    case HubCommand::AccountEnable:
    case HubCommand::AccountRemove:
      inv.name = rest[0];
      if (!IsValidAccountName(inv.name))
        return Fail(inv,
                    "an account name is 1 to 64 letters, digits, dots, hyphens or "
                    "underscores, not \"" +
                        inv.name + "\"");
      break;
    case HubCommand::Remove:
    case HubCommand::Restore:
      // Ids start at 1, so 0 is refused like any other text that is no id.
      if (!ParseInt(rest[0], 1, INT64_MAX, inv.id))
        return Fail(inv,
                    commandName + " wants a one-liner's id (a number), not \"" + rest[0] + "\"");
      break;
    case HubCommand::BanRemove:
      if (!ParseInt(rest[0], 1, INT64_MAX, inv.id))
        return Fail(inv, "ban remove wants a ban's id (a number), not \"" + rest[0] + "\"");
      break;
    case HubCommand::BanAdd: {
      std::optional<BanKind> kind = BanKindNamed(rest[0]);
      if (!kind) return Fail(inv, "ban add wants alias or words, not \"" + rest[0] + "\"");
      BanCheck check = CheckBanPattern(*kind, rest[1]);
      if (!check.ban) return Fail(inv, check.problem);
      inv.banKind = *kind;
      // Takes the pattern from the check and not the raw word, so the blanks at its ends are gone.
      inv.pattern = check.ban->pattern;
      break;
    }
    case HubCommand::Import:
    case HubCommand::Backup:
      inv.file = rest[0];
      if (inv.file.empty()) return Fail(inv, commandName + " wants a file name");
      break;
    case HubCommand::Export:
      // Checked after all options are applied, so --all and --format may come in either order.
      if (inv.all && inv.format == ExportFormat::kXml)
        return Fail(inv,
                    "export --all wants --format json: the list format has no place to mark "
                    "a removed one-liner");
      break;
    default:
      break;
  }
  return inv;
}

namespace {

struct HelpSection {
  std::string_view command;  // as CommandName gives it
  std::string_view text;     // its lines in the usage
};

// The one home of each command's usage: the whole --help is these in order.
constexpr std::array<HelpSection, 17> kHelpSections = {{
    {"serve", R"(  serve                    serve the wall over HTTP until SIGTERM or SIGINT
      --listen ADDR:PORT     address to listen on [127.0.0.1:8080]; [::1]:PORT
                             for IPv6, port 0 for any free port
      --max-entries N        one-liners on the wall (the doors', the page's,
                             the JSON's first page) [100]
      --max-posts-per-minute N  posts one account may make in 60 s [10]
      --repeat-window SECONDS   the same text from one account is refused
                             for this long [600]; 0 turns either limit off
      --threads N            event loops serving the connections [4]
      --timeout SECONDS      for an idle connection and a client slow to send
                             or to read; a whole request within 3 times it [5]
      --max-connections N    open connections at most; more get 503 [10000]
      --max-connections-per-address N
                             open connections from one address [128]; 0: any
      --trusted-proxy ADDR[/BITS]
                             a reverse proxy whose X-Forwarded-For names the
                             client (repeatable)
      --title TEXT           the web page's and the feed's title
                             [quipwal one-liners]
      --ready-file FILE      write ADDR:PORT there once listening
      --config FILE          read these options from FILE first, one a line
                             as NAME VALUE ("listen 127.0.0.1:8080"), lines
                             with # first left out; the command line's win
)"},
    {"account add", R"(  account add NAME         add an account (one per BBS); the password is
                           read from standard input, one line
)"},
    {"account passwd", R"(  account passwd NAME      set a new password, read the same way
)"},
    {"account list", R"(  account list             the accounts, their state and their posts
)"},
    {"account disable", R"(  account disable NAME     refuse the account's posts from now on
)"},
    {"account enable", R"(  account enable NAME      accept them again
)"},
    {"account remove", R"(  account remove NAME      remove the account; its one-liners stay on the
                           wall, marked with its name
)"},
    {"list", R"(  list [--all] [--max-entries N]
                           the one-liners on the wall, newest first; with
                           --all every one stored, removed ones marked
)"},
    {"remove", R"(  remove ID                take a one-liner off the wall at once
)"},
    {"restore", R"(  restore ID               put a removed one-liner back on the wall
)"},
    {"ban add", R"(  ban add alias ALIAS@BBS [--dry-run]
  ban add words PHRASE [--dry-run]
                           refuse posts from an alias at a BBS (BBS * for
                           any), or holding a word or phrase (whole words;
                           case and signs between words do not count), and
                           take the one-liners it matches off the wall;
                           --dry-run lists them and changes nothing
)"},
    {"ban remove", R"(  ban remove ID            lift a ban; the one-liners it took off return
)"},
    {"ban list", R"(  ban list                 the bans, and how many one-liners each keeps off
)"},
    {"import", R"(  import FILE              add the one-liners of a list file (such as
                           quipwal's examples/oneliners.xml), oldest first
)"},
    {"backup", R"(  backup FILE              copy the database to FILE (mode 0600), safely
                           while serve runs; an existing FILE is replaced
)"},
    {"export", R"(  export [--all] [--format xml|json]
                           every one-liner on the wall to standard output,
                           as a list file (xml, the default) or JSON; with
                           --all (JSON only) the removed ones too
)"},
}};

// Appended piece by piece: a literal followed by a temporary string makes
// gcc's arm64 build warn of an overlapping copy that is none.
void AppendDatabaseHelp(std::string& out) {
  out += "  --db FILE                the hub's SQLite database [";
  out += DefaultDatabase();
  out += "]\n";
}

// Closes only the full usage. Its first line carries on the list of options for every command, so
// it must follow AppendDatabaseHelp directly.
constexpr std::string_view kHelpFooter = R"(  --help, --version

The wall: GET http://ADDR:PORT/api/quipwall.xml. A post: POST there with
HTTP Basic credentials of an account and the form fields oneliner, alias
and bbsname. The web page is at /, the API at /api/quipwall.json,
/api/events, /feed.atom, /healthz and /metrics. The hub speaks plain HTTP:
put it behind a TLS reverse proxy.

Exit status: 0 done; 1 the command failed (e.g. the address is in use);
2 bad arguments or settings file, a bad account name or no password; 3 the
database cannot be opened, cannot be written (serve) or is not a hub's;
4 the account exists; 5 no such account, one-liner or ban. See quipwal-hub(1).
)";

}  // namespace

// An empty topic gives everything; any other prints a usage line and the sections that belong to
// it. The topic has to be a group's name or one from CommandName, since an unknown one would get
// no section at all.
std::string HelpText(std::string_view topic) {
  std::string out;
  if (topic.empty()) {
    out =
        "usage: quipwal-hub [--db FILE] COMMAND [OPTION...]\n\n"
        "The one-liner hub: serves the wall that quipwal doors show and takes the\n"
        "one-liners their callers post, for a group of BBSes.\n\nCommands:\n";
    for (const HelpSection& section : kHelpSections) out += section.text;
    out += "\nOptions for every command:\n";
    AppendDatabaseHelp(out);
    out += kHelpFooter;
    return out;
  }
  // For a group the usage line reads "ban COMMAND", and all its commands' sections follow in table
  // order.
  bool group = topic == "account" || topic == "ban";
  out = "usage: quipwal-hub [--db FILE] " + std::string(topic) + (group ? " COMMAND" : "") +
        " [OPTION...]\n\n";
  for (const HelpSection& section : kHelpSections) {
    // The blank after the topic is compared too, so "ban" takes in "ban add" but would pass over a
    // command whose name merely starts with those letters.
    bool inGroup = group && section.command.size() > topic.size() &&
                   section.command.substr(0, topic.size() + 1) == std::string(topic) + " ";
    if (inGroup || section.command == topic) out += section.text;
  }
  out += '\n';
  AppendDatabaseHelp(out);
  out += "See quipwal-hub --help for every command, and quipwal-hub(1).\n";
  return out;
}
