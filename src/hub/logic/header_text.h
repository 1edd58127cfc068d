// Small pieces of HTTP header syntax, shared by the header parsers: the
// optional white space (spaces and tabs) around values, and ASCII letters
// compared without case (as scheme names and media types are).
#pragma once

#include <string_view>

std::string_view TrimOws(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
