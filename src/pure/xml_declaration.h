// The character set that an XML document's declaration (its first line,
// `<?xml version="1.0" encoding="UTF-8"?>`) names for it.
//
// Only a declaration at the very start counts (after a UTF-8 byte order mark,
// if there is one); its pseudo-attributes are read as XML writes them: a
// name, "=" with optional white space around it, and a value in double or
// single quotes. The encoding's name is compared without regard to case.
#pragma once

#include <string_view>

// True when the line is an XML declaration whose encoding is UTF-8.
bool DeclaresUtf8(std::string_view firstLine);
