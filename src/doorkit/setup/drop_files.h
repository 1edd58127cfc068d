// Drop files and the local logon: who the caller is, on which line and rate,
// with which terminal and how many minutes are left.
//
// ReadDropFile reads the file that configuration line 3 names from the /D
// directory (by exact name first, then ignoring case): DOOR.SYS,
// DORINFO<node>.DEF or DOOR32.SYS; in local mode it asks the sysop for a
// name instead. A drop file that cannot be opened ends the program with code
// 1 while the door is still local. Nothing inside a drop file is rejected:
// missing lines read as empty and texts that are not numbers give 0.
// With /S the call is remote on standard input and output whatever the drop
// file says about port or rate; only a local type or /L keeps it local.
#pragma once

void ReadDropFile();
void ReadDorinfo();
void ReadDoorSys();
void ReadDoor32();
void LocalLogon();
