#include "app/oneliner_list.h"

void NormalizeLineEnds(std::string_view) {}
void ShowOneliners() {}
std::uint8_t CopyFileBlocks(std::string_view, std::string_view) { return 1; }
bool EraseFileQuiet(std::string_view) { return false; }
