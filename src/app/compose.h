// Composing a one-liner: the caller types it, sees a preview, confirms it,
// and the door writes the post script (see post_script.h), tells the caller
// it is on its way, and ends with exit code 0. Returns only when the caller
// declines, or types nothing but spaces (no preview, no question then);
// nothing is written then. A post that cannot be written safely (no script
// name, a service host that is no host, batch credentials the interpreter
// would misread) ends with code 1 and a message for the sysop.
#pragma once

#include "pure/text.h"

// What the caller reads once the post script is written, before the door ends.
inline constexpr const char* kOnItsWay = "|11Thanks! |07Your one-liner is on its way to the wall.";

// The field of the one-liner and the part of the caller's name sent with it.
inline constexpr std::uint8_t kOnelinerLength = 55;
inline constexpr std::size_t kAliasLength = 15;

void ComposeOneliner();
