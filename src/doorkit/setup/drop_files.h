// Drop files (DOOR.SYS, DORINFOn.DEF, DOOR32.SYS) and the local logon.
#pragma once

void ReadDropFile();
void ReadDorinfo();
void ReadDoorSys();
void ReadDoor32();
void LocalLogon();
