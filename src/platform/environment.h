// The process's environment, for the few settings a sysop gives the door
// there rather than in quipwal.cfg.
#pragma once

#include <optional>
#include <string>

// The variable's value (possibly empty), or nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);
