/*
 * Gives the shared record its storage, starting from DoorState's own initialisers.
 */
#include "doorkit/setup/door_state.h"

DoorState door;
