#include "doorkit/supervision/chat.h"

void DoorChat() {}
