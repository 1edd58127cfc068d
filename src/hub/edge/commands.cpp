/*
 * Carries out a parsed command line. RunCommand deals first with usage errors, help, version and
 * serve, then starts the crypto library, opens the database and hands the store to one function
 * per remaining command. Those functions share nothing but the store; they print their outcome and
 * return the exit code that RunCommand passes on. A change is recorded with the time and Actor's
 * name, either given to the store call itself or written by LogModeration after it. Listings are
 * gathered as rows of text first, since PrintTable needs all cells before it can align one.
 */
#include "hub/edge/commands.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hub/edge/credentials.h"
#include "hub/edge/files.h"
#include "hub/edge/password_input.h"
#include "hub/edge/serve.h"
#include "hub/edge/store.h"
#include "hub/logic/bans.h"
#include "hub/logic/list_import.h"
#include "hub/logic/text_encoding.h"
#include "hub/logic/wall_json.h"
#include "hub/logic/wall_xml.h"

namespace {

// Gives back the code it was handed, so a caller can report and leave in one return statement.
int Complain(const std::string& message, int code) {
  std::fprintf(stderr, "quipwal-hub: %s\n", message.c_str());
  return code;
}

void Say(const std::string& message) {
  std::fprintf(stdout, "%s\n", message.c_str());
}

// Takes milliseconds, while the formatter wants seconds: 1999 becomes 1, the fraction is cut off.
std::string Stamp(std::int64_t ms) {
  return FormatUtcTimestamp(ms / 1000);
}

// Who is carrying out a command, for the moderation log: the system user
// (and who asked sudo for it).
std::string Actor() {
  uid_t uid = ::geteuid();
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r puts the entry's strings in this buffer, so pw_name is copied into name while the
  // buffer still lives. A failed lookup and a user without an entry both end as the bare number,
  // such as "uid 1000".
  std::vector<char> buffer(16384);
  std::string name = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found
                         ? std::string(found->pw_name)
                         : "uid " + std::to_string(uid);
  const char* sudo = std::getenv("SUDO_USER");
  // Added only when it tells something new: root through sudo gives "root (sudo by sysop)", but a
  // user who went through sudo to himself is named once.
  if (sudo && *sudo && name != sudo) name += " (sudo by " + std::string(sudo) + ")";
  return name;
}

// "-" stands for an entry that carries no account; a removed account keeps its name here, with a
// mark.
std::string AccountText(const StoredOneliner& o) {
  if (!o.entry.account) return "-";
  return *o.entry.account + (o.accountGone ? " (removed)" : "");
}

// Rows as columns, each as wide as its widest cell (in characters); the
// last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length: the list of widths only grows, and a new column starts at width
    // 0.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], CountCharacters(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces part the columns: a cell of 4 characters in a column 7 wide gets 7 - 4 + 2 = 5.
      // The first pass made each width at least that of its cells, so the unsigned subtraction
      // cannot wrap.
      if (i + 1 < row.size()) line.append(widths[i] - CountCharacters(row[i]) + 2, ' ');
    }
    Say(line);
  }
}

int AccountAdd(HubStore& store, const Invocation& inv) {
  // Asked before the password is typed, so a taken name is refused at once. AddAccount's own
  // answer still counts, because another process may add the name in the meantime.
  if (store.FindAccount(inv.name))
    return Complain("the account " + inv.name + " exists already", kExitExists);
  std::string password, error;
  if (!ReadNewPassword(inv.name, password, error)) return Complain(error, kExitUsage);
  std::optional<std::string> hash = HashPassword(password);
  // Wiped as soon as the hash is made and before its result is looked at, so the failure return
  // below leaves no plain password behind either.
  WipeSecret(password);
  if (!hash) return Complain("cannot hash the password (out of memory?)", kExitFailure);
  if (!store.AddAccount(inv.name, *hash, WallClockMs()))
    return Complain("the account " + inv.name + " exists already", kExitExists);
  store.LogModeration(WallClockMs(), Actor(), "added the account " + inv.name);
  Say("added the account " + inv.name);
  return kExitOk;
}

int AccountPasswd(HubStore& store, const Invocation& inv) {
  std::optional<AccountRow> row = store.FindAccount(inv.name);
  if (!row) return Complain("there is no account " + inv.name, kExitNotFound);
  std::string password, error;
  // From here on the name is the one in the row found, not the one typed, so the prompt, the
  // update and the log agree.
  if (!ReadNewPassword(row->name, password, error)) return Complain(error, kExitUsage);
  std::optional<std::string> hash = HashPassword(password);
  WipeSecret(password);
  if (!hash) return Complain("cannot hash the password (out of memory?)", kExitFailure);
  // False although the account was found above: it can be removed while the password is being
  // typed.
  if (!store.SetPasswordHash(row->name, *hash))
    return Complain("there is no account " + inv.name, kExitNotFound);
  store.LogModeration(WallClockMs(), Actor(), "set a new password for the account " + row->name);
  Say("set a new password for " + row->name);
  return kExitOk;
}

int AccountSetEnabled(HubStore& store, const Invocation& inv, bool enabled) {
  std::optional<AccountRow> row = store.FindAccount(inv.name);
  if (!row || !store.SetEnabled(row->name, enabled))
    return Complain("there is no account " + inv.name, kExitNotFound);
  const char* state = enabled ? "enabled" : "disabled";
  // The row was read before the update, so it still holds the old state. A command that changed
  // nothing says so, succeeds and leaves no line in the moderation log.
  if (row->enabled == enabled) {
    Say("the account " + row->name + " was " + state + " already");
  } else {
    std::string done = (enabled ? "enabled the account " : "disabled the account ") + row->name;
    store.LogModeration(WallClockMs(), Actor(), done);
    Say(done);
  }
  return kExitOk;
}

int AccountRemove(HubStore& store, const Invocation& inv) {
  ModerationResult result;
  std::optional<AccountRow> row = store.FindAccount(inv.name);
  if (!row || !store.RemoveAccount(row->name, WallClockMs(), Actor(), result))
    return Complain("there is no account " + inv.name, kExitNotFound);
  // For a removed account result.id is a count, the number of its one-liners that stay, and not
  // the id of anything.
  Say("removed the account " + row->name + "; its " + std::to_string(result.id) +
      (result.id == 1 ? " one-liner stays" : " one-liners stay") + ", marked with its name");
  return kExitOk;
}

int AccountList(HubStore& store) {
  std::vector<std::vector<std::string>> rows = {{"NAME", "STATE", "CREATED", "POSTS", "LAST POST"}};
  for (const AccountSummary& a : store.ListAccounts()) {
    // An account that has not posted has no last post time and shows "-".
    rows.push_back({a.name, a.enabled ? "enabled" : "disabled", Stamp(a.createdMs),
                    std::to_string(a.posts), a.lastPostMs ? Stamp(*a.lastPostMs) : "-"});
  }
  PrintTable(rows);
  return kExitOk;
}

int List(HubStore& store, const Invocation& inv) {
  std::vector<std::vector<std::string>> rows;
  // The header and the rows below both ask inv.all about the STATE column; change one without the
  // other and the later columns stand under the wrong titles.
  if (inv.all) {
    rows.push_back({"ID", "POSTED", "ACCOUNT", "STATE", "ALIAS", "BBS", "TEXT"});
  } else {
    rows.push_back({"ID", "POSTED", "ACCOUNT", "ALIAS", "BBS", "TEXT"});
  }
  for (const StoredOneliner& o : store.ListOneliners(inv.all, inv.serve.maxEntries)) {
    std::vector<std::string> row = {std::to_string(o.entry.id),
                                    FormatUtcTimestamp(o.entry.postedSeconds), AccountText(o)};
    if (inv.all) {
      std::string state = "on the wall";
      // A ban's number is added only to an entry that has a removal time, as in "removed <time> by
      // ban 3"; without that time the entry counts as on the wall.
      if (o.removedMs) {
        state = "removed " + Stamp(*o.removedMs);
        if (o.removedByBan) state += " by ban " + std::to_string(*o.removedByBan);
      }
      row.push_back(state);
    }
    row.insert(row.end(), {o.entry.alias, o.entry.bbsName, o.entry.text});
    rows.push_back(std::move(row));
  }
  PrintTable(rows);
  return kExitOk;
}

int Remove(HubStore& store, const Invocation& inv) {
  switch (store.Remove(inv.id, WallClockMs(), Actor())) {
    case RemoveResult::Removed:
      Say("removed one-liner " + std::to_string(inv.id));
      return kExitOk;
    // Removing twice is no error: the wall is already as asked, so the exit code is that of
    // success.
    case RemoveResult::AlreadyRemoved:
      Say("one-liner " + std::to_string(inv.id) + " was removed already");
      return kExitOk;
    // Leaves the switch for the complaint below it, which a result without a case of its own would
    // reach too.
    case RemoveResult::NotFound:
      break;
  }
  return Complain("there is no one-liner " + std::to_string(inv.id), kExitNotFound);
}

int Restore(HubStore& store, const Invocation& inv) {
  ModerationResult result;
  std::string id = std::to_string(inv.id);
  switch (store.Restore(inv.id, WallClockMs(), Actor(), result)) {
    case RestoreResult::Restored: {
      // Relies on the store filling in the one-liner whenever it answers Restored.
      const StoredOneliner& o = result.oneliners.at(0);
      std::string note;
      // A ban that still stands would refuse the same post today.
      BanList bans(store.Bans());
      // The match only adds a note to the message: the one-liner is back by now and the ban is not
      // touched. The fields tried are those of the restored entry.
      if (std::optional<std::int64_t> ban =
              bans.Match(o.entry.text, o.entry.alias, o.entry.bbsName))
        note = " (it matches ban " + std::to_string(*ban) + ", which stays)";
      Say("restored one-liner " + id + note);
      return kExitOk;
    }
    case RestoreResult::NotRemoved:
      Say("one-liner " + id + " is on the wall already");
      return kExitOk;
    case RestoreResult::NotFound:
      break;
  }
  return Complain("there is no one-liner " + id, kExitNotFound);
}

void PrintOneliners(const std::vector<StoredOneliner>& list) {
  std::vector<std::vector<std::string>> rows = {
      {"ID", "POSTED", "ACCOUNT", "ALIAS", "BBS", "TEXT"}};
  for (const StoredOneliner& o : list)
    rows.push_back({std::to_string(o.entry.id), FormatUtcTimestamp(o.entry.postedSeconds),
                    AccountText(o), o.entry.alias, o.entry.bbsName, o.entry.text});
  PrintTable(rows);
}

std::string Counted(std::size_t n) {
  return n == 1 ? "1 one-liner" : std::to_string(n) + " one-liners";
}

int BanAdd(HubStore& store, const Invocation& inv) {
  // The 0 is no real id; the number the ban gets comes back from AddBan in result.id.
  Ban ban{0, inv.banKind, inv.pattern};
  std::string what = std::string(BanKindName(ban.kind)) + " \"" + ban.pattern + "\"";
  // A dry run only asks which one-liners match and returns before AddBan, so neither the bans nor
  // the wall change.
  if (inv.dryRun) {
    std::vector<StoredOneliner> matching = store.MatchingOneliners(ban);
    // The colon announces a table, so it is left out when nothing matches and no table follows.
    Say("a ban of " + what + " would take " + Counted(matching.size()) + " off the wall" +
        (matching.empty() ? "" : ":"));
    if (!matching.empty()) PrintOneliners(matching);
    return kExitOk;
  }
  ModerationResult result = store.AddBan(ban, WallClockMs(), Actor());
  Say("added ban " + std::to_string(result.id) + " (" + what + "); it took " +
      Counted(result.oneliners.size()) + " off the wall" + (result.oneliners.empty() ? "" : ":"));
  if (!result.oneliners.empty()) PrintOneliners(result.oneliners);
  return kExitOk;
}

int BanRemove(HubStore& store, const Invocation& inv) {
  ModerationResult result = store.RemoveBan(inv.id, WallClockMs(), Actor());
  // Told by found, not by an empty list: a ban that brings no one-liner back is still removed with
  // success.
  if (!result.found) return Complain("there is no ban " + std::to_string(inv.id), kExitNotFound);
  Say("removed ban " + std::to_string(inv.id) + "; " + Counted(result.oneliners.size()) +
      (result.oneliners.size() == 1 ? " is" : " are") + " back on the wall");
  return kExitOk;
}

int ListBans(HubStore& store) {
  std::vector<std::vector<std::string>> rows = {{"ID", "ADDED", "KIND", "OFF THE WALL", "PATTERN"}};
  for (const BanRow& b : store.ListBans())
    rows.push_back({std::to_string(b.ban.id), Stamp(b.createdMs),
                    std::string(BanKindName(b.ban.kind)), std::to_string(b.takenOff),
                    b.ban.pattern});
  PrintTable(rows);
  return kExitOk;
}

int Backup(HubStore& store, const Invocation& inv) {
  // Into a new file of the owner's alone beside the target, then renamed
  // over it: a reader never sees half a copy, and a link at the target's
  // name is replaced, never followed.
  std::string temp, error;
  if (!CreatePrivateTemporary(inv.file, temp, error)) return Complain(error, kExitFailure);
  error = store.CopyInto(temp);
  // CopyInto reports by text, and an empty one means success. After a failure the temporary file
  // is deleted, and the target has not been touched yet.
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return Complain("cannot copy the database to " + inv.file + ": " + error, kExitFailure);
  }
  if (!MoveIntoPlace(temp, inv.file, error)) return Complain(error, kExitFailure);
  Say("copied " + inv.database + " to " + inv.file);
  return kExitOk;
}

// Writes what is gathered once it is large, and the rest at the end.
class Output {
 public:
  std::string text;
  // With always false, less than 65536 bytes stay gathered and count as success. With always true
  // everything goes out and stdout is flushed as well, since fwrite may only have filled its
  // buffer and a full disk can show up as late as that. The text is cleared even when writing
  // fails.
  bool Flush(bool always) {
    if (!always && text.size() < 65536) return true;
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    text.clear();
    return ok && (!always || std::fflush(stdout) == 0);
  }
};

int Export(HubStore& store, const Invocation& inv) {
  Output out;
  bool ok = true;
  bool json = inv.format == ExportFormat::kJson;
  out.text = json ? std::string(kJsonListHead) : std::string(kWallXmlHead);
  // Stays true until one entry has been written. The comma goes before each later entry, since the
  // walk does not tell which is the last: two entries give "A,\nB\n" and then the tail.
  bool first = true;
  store.EachOneliner(inv.all, [&](const StoredOneliner& o) {
    if (json) {
      if (!first) out.text += ",\n";
      if (inv.all) {
        AppendStoredOnelinerJson(out.text, o.entry, o.removedMs);
      } else {
        AppendOnelinerJson(out.text, o.entry);
      }
    } else {
      AppendWallXmlEntry(out.text, o.entry);
    }
    first = false;
    // Written out along the way, so a long wall need not be held in memory whole. The result also
    // goes back to the walk as its answer.
    ok = out.Flush(false);
    return ok;
  });
  if (json) out.text += first ? "" : "\n";
  out.text += json ? kJsonListTail : kWallXmlTail;
  // An earlier failure is tested first, so nothing more is written after one.
  if (!ok || !out.Flush(true)) return Complain("cannot write to standard output", kExitFailure);
  return kExitOk;
}

int Import(HubStore& store, const Invocation& inv, const std::string& document) {
  std::vector<ListedOneliner> listed = ParseOnelinerList(document);
  // Oldest first, so ids follow time; entries without a stamp keep their
  // place after the stamped ones, at the time of the import.
  std::int64_t now = WallClockMs() / 1000;
  std::vector<WallEntry> entries;
  std::size_t skipped = 0;
  // Read once for the whole list: each entry is tried against the bans as they stood at the start.
  BanList bans(store.Bans());
  for (const ListedOneliner& item : listed) {
    PostCheck check = CheckPostValues(item.text, item.alias, item.bbsName);
    if (check.post) {
      // The checked values are matched, not those of the file, because they are what would be
      // stored.
      if (std::optional<std::int64_t> ban =
              bans.Match(check.post->text, check.post->alias, check.post->bbsName)) {
        // Dropping the post turns a ban into an ordinary refusal, so the branch below reports and
        // counts both kinds. One bad entry does not stop the import.
        check.post.reset();
        check.refusal.reason = "not accepted on this wall (ban " + std::to_string(*ban) + ")";
      }
    }
    if (!check.post) {
      std::fprintf(stderr, "quipwal-hub: skipped a one-liner of %s: %s\n", inv.file.c_str(),
                   check.refusal.reason.c_str());
      ++skipped;
      continue;
    }
    entries.push_back(WallEntry{0, check.post->text, check.post->alias, check.post->bbsName,
                                item.postedSeconds.value_or(now), std::nullopt});
  }
  // Stable, so entries with the same second keep the order of the file. Stamps of 300, none and
  // 100, imported at 900, end up as 100, 300, 900.
  std::stable_sort(entries.begin(), entries.end(), [](const WallEntry& a, const WallEntry& b) {
    return a.postedSeconds < b.postedSeconds;
  });
  std::vector<std::int64_t> ids = store.Import(entries);
  // Counts the ids the store handed out, not the entries read; refused ones appear only in the
  // bracket.
  std::string done = "imported " + std::to_string(ids.size()) + " one-liners from " + inv.file +
                     (skipped ? " (" + std::to_string(skipped) + " skipped)" : "");
  store.LogModeration(WallClockMs(), Actor(), done);
  Say(done);
  return kExitOk;
}

}  // namespace

// Parses twice: the first pass finds out whether a settings file is named, the second parses the
// same arguments again with its text at hand. An error in the first pass, or no file name, ends it
// there.
Invocation ReadInvocation(const std::vector<std::string>& args) {
  Invocation inv = ParseInvocation(args);
  if (!inv.error.empty() || inv.config.empty()) return inv;
  SettingsFile settings{inv.config, ""};
  std::string error;
  // The first pass's result is returned with the error set, which RunCommand turns into a usage
  // error.
  if (!ReadWholeFile(settings.name, settings.text, error)) {
    inv.error = error;
    return inv;
  }
  return ParseInvocation(args, &settings);
}

int RunCommand(const Invocation& inv) {
  // Must come first: an invocation with an error is not to be acted on, whatever command it holds.
  if (!inv.error.empty()) {
    Complain(inv.error, kExitUsage);
    std::fprintf(stderr, "Try 'quipwal-hub --help'.\n");
    return kExitUsage;
  }
  switch (inv.command) {
    case HubCommand::Help:
      std::fputs(HelpText(inv.helpTopic).c_str(), stdout);
      return kExitOk;
    case HubCommand::Version:
      std::printf("quipwal-hub %s\n", QUIPWAL_HUB_VERSION);
      return kExitOk;
    case HubCommand::Serve:
      return RunServe(inv);
    // The remaining commands need the database and go on below.
    default:
      break;
  }
  // Before any command runs, since setting a password hashes it with this library.
  if (!StartCrypto()) return Complain("libsodium cannot start", kExitFailure);
  // The list first, so a wrong file name leaves no new database behind.
  std::string document, error;
  if (inv.command == HubCommand::Import && !ReadWholeFile(inv.file, document, error))
    return Complain(error, kExitFailure);
  // Only the commands that set a hub up may create its database.
  bool creates = inv.command == HubCommand::AccountAdd || inv.command == HubCommand::Import;
  // The store is owned here and closes when this function returns, after the command's function is
  // done with it.
  std::unique_ptr<HubStore> store = HubStore::Open(
      inv.database, creates ? OpenMode::CreateIfMissing : OpenMode::MustExist, error);
  if (!store) return Complain(error, kExitDatabase);
  // Store failures inside a command end here as one message and an exit code; exceptions of other
  // types pass through.
  try {
    switch (inv.command) {
      case HubCommand::AccountAdd:
        return AccountAdd(*store, inv);
      case HubCommand::AccountPasswd:
        return AccountPasswd(*store, inv);
      case HubCommand::AccountList:
        return AccountList(*store);
      case HubCommand::AccountDisable:
        return AccountSetEnabled(*store, inv, false);
      case HubCommand::AccountEnable:
        return AccountSetEnabled(*store, inv, true);
      case HubCommand::AccountRemove:
        return AccountRemove(*store, inv);
      case HubCommand::List:
        return List(*store, inv);
      case HubCommand::Remove:
        return Remove(*store, inv);
      case HubCommand::Restore:
        return Restore(*store, inv);
      case HubCommand::BanAdd:
        return BanAdd(*store, inv);
      case HubCommand::BanRemove:
        return BanRemove(*store, inv);
      case HubCommand::BanList:
        return ListBans(*store);
      case HubCommand::Import:
        return Import(*store, inv, document);
      case HubCommand::Backup:
        return Backup(*store, inv);
      case HubCommand::Export:
        return Export(*store, inv);
      // The commands without a store have returned above, so they do not get here.
      default:
        return kExitFailure;
    }
  } catch (const StoreFailure& e) {
    return Complain(std::string("database ") + inv.database + ": " + e.what(), kExitFailure);
  }
}
