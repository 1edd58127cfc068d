/*
 * Fills the global settings from the file named in door.configFileName, which must be set first.
 */
#include "app/settings.h"

#include <cerrno>

#include "doorkit/setup/door_state.h"
#include "platform/files.h"

AppSettings settings;

void ReadAppSettings() {
  TextFile file;
  int err = 0;
  std::string name = door.configFileName.str();
  if (!file.Open(name, &err)) FileFailureErrno(err, FileOp::Open, name);
  // Skipped by count, so the reads below must keep the file's order.
  for (int line = 1; line <= 4; ++line) file.ReadLine();
  settings.dataFileName = file.ReadLine();
  settings.scriptFileName = file.ReadLine();
  settings.serviceUser = file.ReadLine();
  settings.servicePassword = file.ReadLine();
  settings.serviceBbsName = file.ReadLine();
  file.Close();
}
