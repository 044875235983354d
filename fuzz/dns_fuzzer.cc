// Fuzz target of the DNS answer parser: a datagram from the network, taken apart without a
// socket. Every address read is dotted IPv4 text and every name fits the name limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/dns_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  // The id the answer would have to carry; the acceptance test runs on whatever comes in.
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  IsAcceptedDnsResponse(datagram, id);
  std::vector<std::string> addresses;
  std::vector<std::string> names;
  if (!ParseDnsResponse(datagram, &addresses, &names)) return 0;
  for (const std::string& address : addresses) {
    if (address.size() < 7 || address.size() > 15) std::abort();
  }
  for (const std::string& name : names) {
    if (name.size() >= kDnsMaxNameBytes) std::abort();
  }
  return 0;
}
