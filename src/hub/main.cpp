// quipwal-hub: the one-liner hub that quipwal doors post to and read from.
#include <string>
#include <vector>

#include "hub/edge/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunCommand(ReadInvocation(args));
}
