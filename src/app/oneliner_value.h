// Cutting a one-liner's value out of its list line: everything up to and
// including the first ">" goes, then everything from the first "<" of what
// is left. So a line holding one element gives that element's text, whatever
// its indentation and tag. Nothing is decoded: entities stay as written.
#pragma once

#include <string_view>

#include "pure/text.h"

ShortStr CutValue(std::string_view line);
