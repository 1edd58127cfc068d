#include "doorkit/terminal/ansi.h"

#include "platform/console.h"

// Placeholder until the interpreter lands: text goes to the console as it is.
void LocalPut(std::string_view text) {
  for (char c : text) AnsiPutChar(static_cast<std::uint8_t>(c));
}

void AnsiPutChar(std::uint8_t byte) {
  char c = static_cast<char>(byte);
  ConWrite(std::string_view(&c, 1));
}

void AnsiCommand(std::uint8_t) {}
