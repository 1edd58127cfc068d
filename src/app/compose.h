// Composing a one-liner: the caller types it, sees a preview, confirms it,
// and the door writes the post script (see post_script.h) and ends with exit
// code 0. Returns only when the caller declines; nothing is written then.
#pragma once

#include "pure/text.h"

// The field of the one-liner and the part of the caller's name sent with it.
inline constexpr std::uint8_t kOnelinerLength = 55;
inline constexpr std::size_t kAliasLength = 15;

void ComposeOneliner();
