/*
 * Checks that RunExitChain runs the procedures hung in ExitProcSlot one after another and returns
 * the final exit code, with g_trace recording who ran.
 */
#include "platform/program_end.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string g_trace;
ExitProc g_saved = nullptr;

void Second() {
  g_trace += "second;";
}
void First() {
  g_trace += "first;";
  ExitProcSlot() = g_saved;  // hands on to the procedure it replaced
}
void Changes() {
  g_trace += "changes;";
  // Ends the program again from inside the chain, so 7 replaces the 0 given to RunExitChain.
  ExitProgram(7);
}
}  // namespace

TEST(ExitChain, RunsEachProcedureOnceInChainOrder) {
  g_trace.clear();
  ExitProcSlot() = Second;
  // Saved before First takes the slot, or First would have no successor.
  g_saved = ExitProcSlot();
  ExitProcSlot() = First;
  int code = -1;
  try {
    ExitProgram(3);
  } catch (const ProgramEnd& end) {
    code = RunExitChain(end.code);
  }
  EXPECT_EQ(code, 3);
  EXPECT_EQ(g_trace, "first;second;");
  EXPECT_EQ(ExitProcSlot(), nullptr);
  EXPECT_EQ(RunExitChain(0), 0);  // an empty slot runs nothing
  EXPECT_EQ(g_trace, "first;second;");
}

TEST(ExitChain, AnEndInsideAProcedureChangesTheCode) {
  g_trace.clear();
  ExitProcSlot() = Changes;
  EXPECT_EQ(RunExitChain(0), 7);
  EXPECT_EQ(g_trace, "changes;");
  EXPECT_FALSE(InExitChain());
}
