// The server's listening socket, made by the hub itself (so an address in
// use is told with the system's reason, and no second hub can share the
// port), and the open-file limit raised so that many connections fit.
#pragma once

#include <string>

#include "hub/logic/command_line.h"

// A listening socket, or -1 with the reason. port: the one asked for, or
// when 0 the one the system chose.
int OpenListenSocket(const ListenAddress& address, int& port, std::string& error);

// Raises the soft limit of open files to the hard one; returns the limit now.
long RaiseOpenFileLimit();
