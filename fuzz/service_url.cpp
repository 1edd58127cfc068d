// The service URL's check: a URL it takes is whole again from its parts,
// begins with http:// or https://, has a host the host check takes, and
// holds no byte a shell, curl's globbing or a batch interpreter could read
// as its own; a host the host check takes makes a URL it takes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/service_host.h"

namespace {

bool IsSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/:[]").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (std::optional<ServiceUrl> url = ParseServiceUrl(input)) {
    if (url->Text() != input) std::abort();
    if (input.rfind("http://", 0) != 0 && input.rfind("https://", 0) != 0) std::abort();
    if (!IsValidServiceHost(url->authority)) std::abort();
    if (url->Host().empty() || url->authority.rfind(url->Host(), 0) != 0) std::abort();
    for (char c : input)
      if (!IsSafe(c)) std::abort();
  }
  if (IsValidServiceHost(input)) {
    const std::string url = "https://" + std::string(input) + "/api/quipwall.xml";
    std::optional<ServiceUrl> parsed = ParseServiceUrl(url);
    if (!parsed || parsed->authority != input) std::abort();
  }
  return 0;
}
