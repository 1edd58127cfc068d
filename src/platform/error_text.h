// The system's words for an errno, for the messages that name a failure.
#pragma once

#include <string>

// "No space left on device".
std::string ErrorText(int err);
// The same as a reason inside a sentence ("no space left on device").
std::string ErrorReason(int err);
