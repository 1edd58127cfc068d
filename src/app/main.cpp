/*
 * Passes the door's description and command line to the kit, whose result becomes the exit code.
 */
#include "app/entry.h"
#include "quipwal/door.h"

int main(int argc, char** argv) {
  return DoorMain(QuipwalProgram(), argc, argv);
}
