#include "doorkit/setup/config.h"

void ReadDoorConfig() {}
void ParseCommandLine() {}
