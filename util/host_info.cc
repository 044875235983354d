// Host facts. See host_info.h.
#include "util/host_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <ctime>

#include "util/text_util.h"

namespace util {

// localtime_r applies the local time zone. The offsets are needed because tm_year counts from 1900
// and tm_mon counts from 0.
std::wstring FormatLocalTime(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r returns null when the value cannot be converted, so the caller gets empty text
  // rather than a partly filled date.
  if (!localtime_r(&time, &local)) return {};
  return FormatString(L"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string LocalIpAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string first_loopback;
  std::string result;
  // The walk makes one pass over IPv4 interfaces that are up. The first non-loopback address ends
  // the walk. Loopback addresses are only remembered, and the first one is kept as the fallback.
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) {
      if (first_loopback.empty()) first_loopback = text;
      continue;
    }
    result = text;
    break;
  }
  // The list is freed after the loop on both exits, the break and the end of the list, before
  // either text is returned.
  freeifaddrs(list);
  return result.empty() ? first_loopback : result;
}

}  // namespace util
