#include "platform/file_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>

namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return b[i] == '\0';
}

}  // namespace

std::string FindFileIgnoringCase(const std::string& dir, const std::string& name) {
  std::string exact = dir + name;
  struct stat st {};
  if (name.empty() || ::stat(exact.c_str(), &st) == 0) return exact;

  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return exact;
  // Several entries may differ only in case: the smallest name wins, so the
  // choice does not depend on the order the file system lists them in.
  std::string best;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    if (!EqualIgnoringAsciiCase(name, entry->d_name)) continue;
    if (!found || std::string(entry->d_name) < best) {
      best = entry->d_name;
      found = true;
    }
  }
  ::closedir(listing);
  return found ? dir + best : exact;
}
