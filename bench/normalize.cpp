// Normalises the list files named on the command line, one after the other,
// with the temporary file in the current directory.
#include <cstdio>

#include "app/oneliner_list.h"
#include "platform/program_end.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench_normalize LISTFILE...\n", stderr);
    return 2;
  }
  try {
    for (int i = 1; i < argc; ++i) NormalizeLineEnds(argv[i]);
  } catch (const ProgramEnd& end) {
    return RunExitProcedure(end.code);
  }
  return 0;
}
