// The commands other than serve: accounts, listing, removal and import, each
// on the same database as a running server (SQLite waits for the server's
// short write transactions). Messages go to standard error with the
// program's name; listings to standard output. Returns the exit code.
#pragma once

#include "hub/logic/command_line.h"

int RunCommand(const Invocation& invocation);
