// The host's identity for the reports: its MAC address (12 lower-case hex digits) and its
// local IPv4 address. The MAC comes from the kernel's interface list (the first interface
// that is up, not loopback, with a non-zero hardware address); when that finds nothing, from
// the interface table in index order (Ethernet-type rows, the last qualifying one wins). The
// first determination is remembered for the process. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nettool {

// One interface as the adapter method sees it.
struct AdapterInfo {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::string physical_address;  // raw bytes; empty when the interface has none
};

// One row of the interface table (the stand-in for the SNMP walk of ifType/ifPhysAddress).
struct InterfaceRow {
  uint32_t if_type = 0;          // kIfTypeEthernet for Ethernet
  std::string physical_address;  // raw bytes
};

inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr size_t kMacBytes = 6;
// The address a dial-up pseudo-interface reports, terminating zero included.
inline constexpr std::string_view kDialUpAddress{"DEST\0", 5};
// Below this Windows major version the interface table is asked first.
inline constexpr uint32_t kAdapterMethodMinMajor = 6;

// "%02x" of the first six bytes (missing bytes read as zero); empty for an empty address.
std::wstring FormatMac(const std::string& address);
// The adapter method over `adapters` in the order given; empty when none qualifies.
std::wstring MacFromAdapters(const std::vector<AdapterInfo>& adapters);
// The interface-table walk over `rows` in table order; empty when no row qualifies.
std::wstring MacFromInterfaceTable(const std::vector<InterfaceRow>& rows);

// The kernel's interfaces, in the kernel's order.
std::vector<AdapterInfo> ReadAdapters();
// The interface table in index order; nothing when it cannot be read.
std::optional<std::vector<InterfaceRow>> ReadInterfaceTable();

// The remembered MAC, determined on the first call. When the interface table cannot be read
// (and the adapter method found nothing), nothing is remembered and the next call tries again.
std::wstring GetMacAddress();
// The first IPv4 address of this host's name in dotted form: the hosts file's entry for the
// name, else the address of the first interface that is up (the name is never sent to a
// resolver); empty when there is none.
std::string GetLocalIp();

// Test hooks: replace the readers (null restores the real ones; either way the remembered MAC
// is forgotten, so the next call asks the new readers) and forget the remembered MAC.
void SetHostIdentitySourcesForTesting(
    std::function<std::vector<AdapterInfo>()> adapters,
    std::function<std::optional<std::vector<InterfaceRow>>()> table);
void ResetMacAddressForTesting();
// The hosts file GetLocalIp reads (default /etc/hosts); empty restores the default.
void SetHostsFileForTesting(const std::string& host_path);

}  // namespace nettool
