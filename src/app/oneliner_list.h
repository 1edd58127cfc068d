// The one-liner list file: normalised to CR LF line ends once at start,
// shown as a wall on every pass of the menu.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/terminal/text.h"

void NormalizeLineEnds(std::string_view fileName);
void ShowOneliners();
// 0 copied, 1 source cannot be opened, 2 target cannot be created.
std::uint8_t CopyFileBlocks(std::string_view sourceName, std::string_view targetName);
bool EraseFileQuiet(std::string_view fileName);
