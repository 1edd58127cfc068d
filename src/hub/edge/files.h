// Whole files, for the command line and the ready file.
#pragma once

#include <string>

// Writes a temporary file beside `path` and renames it over `path`, so a
// reader sees the old content or the new, never a part.
bool WriteFileReplacing(const std::string& path, const std::string& content, std::string& error);

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// The directory a file name is in: "." for a bare name, "/" for one in /.
std::string DirectoryOf(const std::string& path);
// A new empty file beside `path`, the owner's alone (0600, whatever the
// umask); its name in `temp`.
bool CreatePrivateTemporary(const std::string& path, std::string& temp, std::string& error);
// Puts `temp` on disk, renames it to `path` (a link of that name is
// replaced, never followed) and puts the directory's change on disk too.
// The temporary is removed when it fails.
bool MoveIntoPlace(const std::string& temp, const std::string& path, std::string& error);
