/*
 * Checks that a registered exit procedure runs once and that RunExitProcedure returns the code it
 * was given, unless the procedure ends the program again with another. The procedures leave marks
 * in g_trace, which each test clears first.
 */
#include "platform/program_end.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string g_trace;

void Once() {
  g_trace += "once;";
  EXPECT_TRUE(InExitProcedure());
}
void Changes() {
  g_trace += "changes;";
  // Replaces the code being ended with: RunExitProcedure(0) returns 7.
  ExitProgram(7);
}
}  // namespace

TEST(ExitProcedure, RunsOnceWithTheCodeTheEndGave) {
  g_trace.clear();
  SetExitProcedure(Once);
  int code = -1;
  try {
    ExitProgram(3);
  } catch (const ProgramEnd& end) {
    code = RunExitProcedure(end.code);
  }
  EXPECT_EQ(code, 3);
  EXPECT_EQ(g_trace, "once;");
  EXPECT_FALSE(InExitProcedure());
  EXPECT_EQ(RunExitProcedure(0), 0);  // run once: nothing is left to run
  EXPECT_EQ(g_trace, "once;");
}

TEST(ExitProcedure, AnEndInsideItChangesTheCode) {
  g_trace.clear();
  SetExitProcedure(Changes);
  EXPECT_EQ(RunExitProcedure(0), 7);
  EXPECT_EQ(g_trace, "changes;");
  EXPECT_FALSE(InExitProcedure());
}
