// The sysop chat: one shared stream of text between sysop and caller, run
// inside the key wait in which Alt-C was pressed.
#pragma once

void DoorChat();
