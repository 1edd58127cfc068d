#include "doorkit/setup/door_state.h"

#include "doorkit/supervision/inactivity.h"
#include "platform/console.h"

DoorState door;

void DoorInitDefaults() {
  door.commPort = 1;
  door.underWindowsOrOs2 = false;
  // No DOS multitasker exists here: the three presence tests report false.
  door.underDesqview = false;
  door.ansi.ansiFore = 15;
  door.ansi.ansiBack = 0;
  ConSetFore(15);
  ConSetBack(0);
  door.ansi.boldOn = false;
  door.statusLineOn = true;
  door.statusFore = 14;
  door.statusBack = 5;
  door.pendingKey = false;
  door.inactivityMinutes = 5;
  door.configFileName = "door.cfg";
  MarkActivity();
  door.chatHook = nullptr;
}
