#include "app/settings.h"

#include "quipwal/door.h"

AppSettings settings;

void ReadAppSettings() {
  settings.dataFileName = ConfigLine(5);
  settings.scriptFileName = ConfigLine(6);
  settings.serviceUser = ConfigLine(7);
  settings.servicePassword = ConfigLine(8);
  settings.serviceBbsName = ConfigLine(9);
}
