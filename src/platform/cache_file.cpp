#include "platform/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool Trusted(const struct stat& st, std::size_t maxBytes, unsigned alsoTrusted) {
  const uid_t owner = st.st_uid;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         (owner == ::geteuid() || owner == 0 || owner == alsoTrusted) &&
         static_cast<std::uint64_t>(st.st_size) <= maxBytes;
}

}  // namespace

std::optional<std::string> ReadCacheFile(const std::string& name, std::size_t maxBytes,
                                         unsigned alsoTrusted) {
  // O_NOFOLLOW: a link at the name is refused; O_NONBLOCK: a FIFO there is
  // never waited on (and refused below).
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && Trusted(st, maxBytes, alsoTrusted)) {
    // As long as fstat found it, in one read as a rule: a cache is replaced
    // whole, never written in place, so a read that comes short is a fault.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) content = std::move(bytes);
  }
  ::close(fd);
  return content;
}
