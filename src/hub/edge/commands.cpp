#include "hub/edge/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hub/edge/credentials.h"
#include "hub/edge/files.h"
#include "hub/edge/password_input.h"
#include "hub/edge/serve.h"
#include "hub/edge/store.h"
#include "hub/logic/list_import.h"
#include "hub/logic/text_encoding.h"
#include "hub/logic/wall_xml.h"

namespace {

int Complain(const std::string& message, int code) {
  std::fprintf(stderr, "quipwal-hub: %s\n", message.c_str());
  return code;
}

void Say(const std::string& message) {
  std::fprintf(stdout, "%s\n", message.c_str());
}

std::string Stamp(std::int64_t ms) {
  return FormatUtcTimestamp(ms / 1000);
}

// Rows as columns, each as wide as its widest cell (in characters); the
// last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], CountCharacters(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - CountCharacters(row[i]) + 2, ' ');
    }
    Say(line);
  }
}

int AccountAdd(HubStore& store, const Invocation& inv) {
  if (store.FindAccount(inv.name))
    return Complain("the account " + inv.name + " exists already", kExitExists);
  std::string password, error;
  if (!ReadNewPassword(inv.name, password, error)) return Complain(error, kExitUsage);
  std::optional<std::string> hash = HashPassword(password);
  WipeSecret(password);
  if (!hash) return Complain("cannot hash the password (out of memory?)", kExitFailure);
  if (!store.AddAccount(inv.name, *hash, WallClockMs()))
    return Complain("the account " + inv.name + " exists already", kExitExists);
  Say("added the account " + inv.name);
  return kExitOk;
}

int AccountPasswd(HubStore& store, const Invocation& inv) {
  std::optional<AccountRow> row = store.FindAccount(inv.name);
  if (!row) return Complain("there is no account " + inv.name, kExitNotFound);
  std::string password, error;
  if (!ReadNewPassword(row->name, password, error)) return Complain(error, kExitUsage);
  std::optional<std::string> hash = HashPassword(password);
  WipeSecret(password);
  if (!hash) return Complain("cannot hash the password (out of memory?)", kExitFailure);
  if (!store.SetPasswordHash(row->name, *hash))
    return Complain("there is no account " + inv.name, kExitNotFound);
  Say("set a new password for " + row->name);
  return kExitOk;
}

int AccountSetEnabled(HubStore& store, const Invocation& inv, bool enabled) {
  std::optional<AccountRow> row = store.FindAccount(inv.name);
  if (!row || !store.SetEnabled(row->name, enabled))
    return Complain("there is no account " + inv.name, kExitNotFound);
  const char* state = enabled ? "enabled" : "disabled";
  if (row->enabled == enabled) {
    Say("the account " + row->name + " was " + state + " already");
  } else {
    Say((enabled ? "enabled the account " : "disabled the account ") + row->name);
  }
  return kExitOk;
}

int AccountList(HubStore& store) {
  std::vector<std::vector<std::string>> rows = {{"NAME", "STATE", "CREATED", "POSTS", "LAST POST"}};
  for (const AccountSummary& a : store.ListAccounts()) {
    rows.push_back({a.name, a.enabled ? "enabled" : "disabled", Stamp(a.createdMs),
                    std::to_string(a.posts), a.lastPostMs ? Stamp(*a.lastPostMs) : "-"});
  }
  PrintTable(rows);
  return kExitOk;
}

int List(HubStore& store, const Invocation& inv) {
  std::vector<std::vector<std::string>> rows;
  if (inv.all) {
    rows.push_back({"ID", "POSTED", "ACCOUNT", "STATE", "ALIAS", "BBS", "TEXT"});
  } else {
    rows.push_back({"ID", "POSTED", "ACCOUNT", "ALIAS", "BBS", "TEXT"});
  }
  for (const StoredOneliner& o : store.ListOneliners(inv.all, inv.serve.maxEntries)) {
    std::vector<std::string> row = {std::to_string(o.entry.id),
                                    FormatUtcTimestamp(o.entry.postedSeconds),
                                    o.account.value_or("-")};
    if (inv.all) row.push_back(o.removedMs ? "removed " + Stamp(*o.removedMs) : "on the wall");
    row.insert(row.end(), {o.entry.alias, o.entry.bbsName, o.entry.text});
    rows.push_back(std::move(row));
  }
  PrintTable(rows);
  return kExitOk;
}

int Remove(HubStore& store, const Invocation& inv) {
  switch (store.Remove(inv.id, WallClockMs())) {
    case RemoveResult::Removed:
      Say("removed one-liner " + std::to_string(inv.id));
      return kExitOk;
    case RemoveResult::AlreadyRemoved:
      Say("one-liner " + std::to_string(inv.id) + " was removed already");
      return kExitOk;
    case RemoveResult::NotFound:
      break;
  }
  return Complain("there is no one-liner " + std::to_string(inv.id), kExitNotFound);
}

int Import(HubStore& store, const Invocation& inv, const std::string& document) {
  std::vector<ListedOneliner> listed = ParseOnelinerList(document);
  // Oldest first, so ids follow time; entries without a stamp keep their
  // place after the stamped ones, at the time of the import.
  std::int64_t now = WallClockMs() / 1000;
  std::vector<WallEntry> entries;
  std::size_t skipped = 0;
  for (const ListedOneliner& item : listed) {
    PostCheck check = CheckPostValues(item.text, item.alias, item.bbsName);
    if (!check.post) {
      std::fprintf(stderr, "quipwal-hub: skipped a one-liner of %s: %s\n", inv.file.c_str(),
                   check.refusal.reason.c_str());
      ++skipped;
      continue;
    }
    entries.push_back(WallEntry{0, check.post->text, check.post->alias, check.post->bbsName,
                                item.postedSeconds.value_or(now)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const WallEntry& a, const WallEntry& b) {
    return a.postedSeconds < b.postedSeconds;
  });
  std::vector<std::int64_t> ids = store.Import(entries);
  Say("imported " + std::to_string(ids.size()) + " one-liners from " + inv.file +
      (skipped ? " (" + std::to_string(skipped) + " skipped)" : ""));
  return kExitOk;
}

}  // namespace

Invocation ReadInvocation(const std::vector<std::string>& args) {
  Invocation inv = ParseInvocation(args);
  if (!inv.error.empty() || inv.config.empty()) return inv;
  SettingsFile settings{inv.config, ""};
  std::string error;
  if (!ReadWholeFile(settings.name, settings.text, error)) {
    inv.error = error;
    return inv;
  }
  return ParseInvocation(args, &settings);
}

int RunCommand(const Invocation& inv) {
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
    default:
      break;
  }
  if (!StartCrypto()) return Complain("libsodium cannot start", kExitFailure);
  // The list first, so a wrong file name leaves no new database behind.
  std::string document, error;
  if (inv.command == HubCommand::Import && !ReadWholeFile(inv.file, document, error))
    return Complain(error, kExitFailure);
  // Only the commands that set a hub up may create its database.
  bool creates = inv.command == HubCommand::AccountAdd || inv.command == HubCommand::Import;
  std::unique_ptr<HubStore> store = HubStore::Open(
      inv.database, creates ? OpenMode::CreateIfMissing : OpenMode::MustExist, error);
  if (!store) return Complain(error, kExitDatabase);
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
      case HubCommand::List:
        return List(*store, inv);
      case HubCommand::Remove:
        return Remove(*store, inv);
      case HubCommand::Import:
        return Import(*store, inv, document);
      default:
        return kExitFailure;
    }
  } catch (const StoreFailure& e) {
    return Complain(std::string("database ") + inv.database + ": " + e.what(), kExitFailure);
  }
}
