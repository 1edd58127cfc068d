// A fresh door with an empty command line and a node directory of its own.
#pragma once

#include <string>
#include <vector>

#include "doorkit/setup/config.h"
#include "doorkit/setup/door_state.h"
#include "platform/process.h"
#include "support/door_harness.h"

class SetupTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SetArgs({});
    ParseCommandLine();   // forgets the switches an earlier test gave
    console.gone = true;  // a local logon reads only the keys a test types
  }
  void TearDown() override {
    SetArgs({});
    DoorTest::TearDown();
  }

  // The state DoorStart leaves before the configuration is read.
  static void StartValues() {
    door.nodeNumber = 1;
    door.maxTimeMinutes = 999;
    door.commPort = 0;
    door.localMode = true;
  }

  // Lines joined with CR LF, as DOS-era BBSes write them.
  static std::string CrLf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
  }

  TempDir dir;
};
