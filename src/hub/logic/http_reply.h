// An answer as the logic decides it and the edge sends it: a status, a
// reason on one line (the body, with its line end added when sent), the
// headers that go with it, and whether the connection ends after it.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HttpReply {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
};
