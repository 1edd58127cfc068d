// Fuzzes the judgement of a request's head and the client's address behind
// proxies: the input is header lines ("name:value", split at LF; the value
// may hold any byte but LF) on which DecideHead must answer within its
// statuses and refuse what FramingProblem refuses; each line's value is also
// read as an address, an address range and an X-Forwarded-For list.
#include "hub/logic/request_head.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hub/logic/client_address.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<HeaderLine> headers;
  std::vector<std::string_view> values;
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    std::size_t colon = line.find(':');
    headers.push_back({line.substr(0, colon), colon == std::string_view::npos
                                                  ? std::string_view()
                                                  : line.substr(colon + 1)});
    values.push_back(headers.back().value);
  }
  auto problem = FramingProblem(headers);
  for (std::string_view method : {"GET", "POST", "PUT"}) {
    HeadVerdict v = DecideHead(method, kWallPath, headers);
    if (problem) Require(!v.route && v.refusal.status == 400 && v.refusal.close);
    if (v.route) Require(v.refusal.status == 0);
    if (!v.route) {
      int s = v.refusal.status;
      Require(s == 400 || s == 404 || s == 405 || s == 413 || s == 415);
      Require(v.refusal.reason.find('\n') == std::string::npos);
    }
  }
  static const std::vector<AddressRange> trusted = {*ParseAddressRange("127.0.0.0/8"),
                                                    *ParseAddressRange("::1")};
  for (std::string_view value : values) {
    if (auto address = ParseIpAddress(value)) {
      // Written back, it reads as the same address.
      auto again = ParseIpAddress(FormatIpAddress(*address));
      Require(again && again->v6 == address->v6 && again->bytes == address->bytes);
    }
    if (auto range = ParseAddressRange(value)) {
      Require(range->prefixBits >= 0 && range->prefixBits <= (range->base.v6 ? 128 : 32));
      Require(InRange(*range, range->base));
    }
  }
  std::string client = ClientAddress("127.0.0.1", values, trusted);
  Require(ParseIpAddress(client).has_value());
  return 0;
}
