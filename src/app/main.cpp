#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/door_log.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/watch_server.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor of its own: which ones the BBS handed us.
  RecordInheritedDescriptors();
  // Held, not yet handled: the handlers go in once the caller has the first
  // screen (signals.h), so none of their calls comes before it.
  HoldSignals();
  EnableDoorLog(true);
  EnableWatch(true);
  int code = RunQuipwal(std::vector<std::string>(argv + 1, argv + argc));
  // A signal such as SIGUSR1 ended the call: now that everything is given
  // back, the process ends as that signal would, so the exit status says so.
  FinishAsSignalled();
  return code;
}
