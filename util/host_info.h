// Facts about the host for the reports: the local time as text and the host's IPv4 address.
// Free functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {

// Seconds since 1970 as local time "%d-%02d-%02d %02d:%02d:%02d"; empty when the time cannot
// be converted.
std::wstring FormatLocalTime(int64_t seconds);

// Dotted IPv4 address of this host (narrow): the first address of an interface that is up and
// not loopback, else the first loopback address, else empty. Read from the interface list, not
// by looking the host name up, so that no query ever leaves the machine.
std::string LocalIpAddress();

}  // namespace util
