// Reading a small file the door keeps for itself as a cache (the record of
// the list it last found normal). Such a file is only ever a hint, so all
// that could make it a lie reads as no file at all: a symbolic link, anything
// but a regular file, an owner other than the door's user, root or the one
// given, write permission for group or others, more than maxBytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

std::optional<std::string> ReadCacheFile(const std::string& name, std::size_t maxBytes,
                                         unsigned alsoTrusted);
