// The sysop's status line on row 25 of the local screen (the caller never
// sees it) and the time limit it enforces whenever it is drawn: once a
// minute during key waits, or when a door asks.
#pragma once

#include <cstdint>

// Whole minutes since the call's start.
std::int16_t MinutesUsed();
// Minutes the caller has left (the drop file's limit less those used).
std::int16_t MinutesLeft();
// Draws it now; ends the call once no time is left.
void DrawStatusLine();
