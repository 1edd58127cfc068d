// quipwal --nodes DIR...: one line for each node directory.
//
// It asks every door for its status at once and prints one line for each
// directory: the door's status, or why there is none (no socket, one left by
// a door that ended, a door that does not answer within 5 s); a directory it
// cannot look into is named on standard error and makes the exit code 1.
#pragma once

#include <string>
#include <vector>

// dirs empty: every directory directly under $QUIPWAL_HOME, else under the
// current directory.
int RunNodeList(const std::vector<std::string>& dirs);
