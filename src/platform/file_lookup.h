// Finding a file by name in a directory on a case-sensitive file system.
//
// BBS hosts on Linux write their drop files as "DOOR.SYS" or as "door.sys"
// alike, so a name is looked for exactly first and then ignoring the case of
// ASCII letters. Only the directory listing is done here; opening the file
// (and judging what it is) stays with the caller.
#pragma once

#include <string>

// The path of `name` inside `dir` (a directory ending in "/", or empty for
// the current directory): dir + name when that exists, else dir + the first
// entry, in byte order, whose name equals `name` ignoring ASCII case, else
// dir + name unchanged so that the caller's open fails in the usual way.
std::string FindFileIgnoringCase(const std::string& dir, const std::string& name);
