// The server's log: one line per event on standard error, each written with
// one system call so lines from different threads never interleave. Account
// names are from a safe set; texts of one-liners and passwords are never
// logged.
#pragma once

#include <string_view>

void LogLine(std::string_view message);
