// PrintTo lives apart from the rest of ShortStr: only the tests print one,
// and a door linked with its C++ runtime would otherwise carry the whole
// stream and locale machinery (and its start-up pages) for it.
#include <ostream>

#include "pure/text.h"

void PrintTo(const ShortStr& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}
