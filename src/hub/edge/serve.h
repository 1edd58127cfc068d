// quipwal-hub serve: the server's life from the database's opening to a
// drained stop on SIGTERM or SIGINT. Returns the exit code.
#pragma once

#include "hub/logic/command_line.h"

int RunServe(const Invocation& invocation);
