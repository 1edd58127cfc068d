// The spinner and the Enter prompt: key waits that show a turning cursor.
#pragma once

#include <cstdint>

// The spinner's frames: light vertical line, slash, light horizontal line, backslash.
inline constexpr char SpinFrames[4] = {static_cast<char>(179), '/', static_cast<char>(196), '\\'};

std::uint8_t WaitKeySpin(std::uint8_t frameDelay);
// WaitKeySpin until a key that `wanted` takes. The keys waiting behind an
// unwanted one are read at once, without a frame and its wait for each: 250
// stray keys in front of a Q would otherwise hold it back for 10 s.
std::uint8_t WaitKeySpinFor(std::uint8_t frameDelay, bool (*wanted)(std::uint8_t key));
void PressEnter();
