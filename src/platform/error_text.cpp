#include "platform/error_text.h"

#include <cstring>

std::string ErrorText(int err) {
  return std::strerror(err);
}

std::string ErrorReason(int err) {
  std::string text = ErrorText(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
