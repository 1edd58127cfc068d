// The line-end check's scanning speed: a normal list of about 100 MB in
// memory, fed to LineEndCheck in the door's 64 KB blocks, against memchr
// looking for a byte the list lacks (DEL) over the same bytes: the speed at
// which one core scans that memory at all, the class the check is to be
// in. Prints one
// line: "line_check: check G GB/s memchr G GB/s" (best of three passes each).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pure/line_ends.h"

namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kTarget = 100u << 20;

std::string NormalList() {
  std::string group =
      "  <oneliner>\r\n    <id>12345</id>\r\n    <text>Hello from the wall, caller</text>\r\n"
      "    <alias>Alias</alias>\r\n    <bbsname>Some BBS</bbsname>\r\n"
      "    <posted>2026-12-01</posted>\r\n  </oneliner>\r\n";
  std::string list = "<?xml version=\"1.0\"?>\r\n<oneliners>\r\n";
  list.reserve(kTarget + group.size() + 64);
  while (list.size() < kTarget) list += group;
  list += "</oneliners>\r\n";
  return list;
}

template <typename Pass>
double BestGbps(std::size_t bytes, Pass pass) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    pass();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    double gbps = static_cast<double>(bytes) / took.count() / 1e9;
    if (gbps > best) best = gbps;
  }
  return best;
}

}  // namespace

int main() {
  const std::string list = NormalList();
  bool normal = true;
  double check = BestGbps(list.size(), [&] {
    LineEndCheck c;
    for (std::size_t at = 0; at < list.size(); at += kBlock)
      if (!c.Feed(std::string_view(list).substr(at, kBlock))) break;
    normal = normal && c.Finish();
  });
  // A buffer, not a string: memchr scans all of it, no terminator in view.
  const std::vector<char> bytes(list.begin(), list.end());
  const void* del = bytes.data();
  double scan =
      BestGbps(bytes.size(), [&] { del = std::memchr(bytes.data(), 0x7f, bytes.size()); });
  if (!normal || del != nullptr) {
    std::fputs("line_check: the list was not found normal\n", stderr);
    return 1;
  }
  std::printf("line_check: check %.2f GB/s memchr %.2f GB/s\n", check, scan);
  return 0;
}
