#include "platform/comm_open.h"

// The serial, standard input/output and telnet backends are chosen here.
std::unique_ptr<CommLine> OpenCallerLine() { return nullptr; }
