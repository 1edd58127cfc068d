#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor of its own: which ones the BBS handed us.
  RecordInheritedDescriptors();
  InstallSignalHandlers();
  return RunQuipwal(std::vector<std::string>(argv + 1, argv + argc));
}
