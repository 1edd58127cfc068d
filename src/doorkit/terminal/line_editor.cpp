#include "doorkit/terminal/line_editor.h"

void DoorLineInput(ShortStr& text, std::uint8_t, std::uint8_t, std::uint8_t) { text.clear(); }

bool DoorYesNo(std::string_view, std::string_view, std::string_view) { return false; }
