// Reading a new password for an account from standard input: one line, its
// line end (LF or CR LF) removed. At a terminal it asks on standard error
// with echo off, twice, and the two must agree; from a pipe or a file it
// reads the one line as it comes.
#pragma once

#include <string>

bool ReadNewPassword(const std::string& accountName, std::string& password, std::string& error);
