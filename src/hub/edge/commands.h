// The commands other than serve: accounts, listing, moderation, import,
// backup and export, each on the same database as a running server (SQLite
// waits for the server's short write transactions). Each change is written
// to the moderation log with the system user who made it (serve puts it in
// its own log). Messages go to standard error with the program's name;
// listings and exports to standard output. Returns the exit code.
#pragma once

#include <string>
#include <vector>

#include "hub/logic/command_line.h"

// The command line parsed, with the settings file that serve --config names
// read and applied (a file that cannot be read is a usage error).
Invocation ReadInvocation(const std::vector<std::string>& args);

int RunCommand(const Invocation& invocation);
