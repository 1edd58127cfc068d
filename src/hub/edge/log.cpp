/*
 * Builds the whole timestamped line in memory before writing it, and gives up silently when
 * standard error takes no more, so logging cannot fail its caller.
 */
#include "hub/edge/log.h"

#include <unistd.h>

#include <string>

#include "hub/edge/store.h"
#include "hub/logic/wall_xml.h"

void LogLine(std::string_view message) {
  std::string line = FormatUtcTimestamp(WallClockMs() / 1000);
  line += " quipwal-hub: ";
  line += message;
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
