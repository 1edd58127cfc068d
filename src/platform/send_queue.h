// How much of what was written to a descriptor has not left yet: the bytes
// a terminal or serial port still holds for sending (TIOCOUTQ), or what a
// socket holds unsent or unacknowledged, or unread by the peer of a local
// socket (SIOCOUTQ, the same request). 0 where the descriptor answers
// neither (a pipe, a file): such output is taken as gone.
#pragma once

#include <cstddef>

std::size_t SendQueueBytes(int fd);
