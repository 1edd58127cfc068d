#include "doorkit/setup/drop_files.h"

void ReadDropFile() {}
void ReadDorinfo() {}
void ReadDoorSys() {}
void ReadDoor32() {}
void LocalLogon() {}
