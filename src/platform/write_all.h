// Writing all of a buffer to a descriptor: the one write loop of the door.
#pragma once

#include <string_view>

// Writes every byte, riding out interrupted calls. A descriptor that takes
// nothing for the moment (non-blocking, EAGAIN) is given stallMs to take more
// (0: not at all). Returns 0, or the errno of the write that failed; a write
// that makes no progress counts as ENOSPC, a stall that lasts as EAGAIN.
int WriteAll(int fd, std::string_view bytes, int stallMs = 0);
