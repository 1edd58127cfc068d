// The spinner and the Enter prompt: key waits that show a turning cursor.
#pragma once

#include <cstdint>

// The spinner's frames: light vertical line, slash, light horizontal line, backslash.
inline constexpr char SpinFrames[4] = {static_cast<char>(179), '/', static_cast<char>(196), '\\'};

std::uint8_t WaitKeySpin(std::uint8_t frameDelay);
void PressEnter();
