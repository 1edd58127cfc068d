// The line editor and the yes/no selector: widgets that draw only through the
// mirrored output and read keys only through the key wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/terminal/text.h"

void DoorLineInput(ShortStr& text, std::uint8_t length, std::uint8_t fore, std::uint8_t back);
bool DoorYesNo(std::string_view question, std::string_view yesRendering,
               std::string_view noRendering);
