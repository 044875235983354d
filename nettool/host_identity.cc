/*
 * Determines the host's MAC address and local IPv4 address from the kernel's interface list, the
 * /sys/class/net table and the hosts file. One function-local IdentityState holds the remembered
 * MAC, test replacements for both readers and a hosts-file override, all under its mutex; callers
 * copy a hook out under the lock and call it unlocked. GetMacAddress picks the method by OS major
 * version, falls back from the adapter method to the table, and remembers every answer except one
 * from an unreadable table.
 */
#include "nettool/host_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/format.h"
#include "platform/os_version.h"
#include "util/host_info.h"

namespace nettool {
namespace {

constexpr const char* kDefaultHostsFile = "/etc/hosts";
constexpr const char* kInterfaceDir = "/sys/class/net";
constexpr size_t kHostNameBytes = 255;

struct IdentityState {
  std::mutex lock;  // guards every member
  std::optional<std::wstring> mac;
  std::function<std::vector<AdapterInfo>()> adapters;
  std::function<std::optional<std::vector<InterfaceRow>>()> table;
  std::string hosts_file;
};

IdentityState& State() {
  static IdentityState state;
  return state;
}

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// A missing or unreadable file yields an empty string, which ReadInterfaceTable treats as an
// interface to skip.
std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "aa:bb:cc:dd:ee:ff" -> raw bytes; empty when malformed.
std::string ParseHexAddress(const std::string& text) {
  // Example: "00:1a:2B:3c:4d:5e" gives six bytes; "0:1a" or "zz:00" gives empty, as does an empty
  // text, since getline then reads no part.
  std::string bytes;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) {
    if (part.size() != 2 || !std::isxdigit(static_cast<unsigned char>(part[0])) ||
        !std::isxdigit(static_cast<unsigned char>(part[1]))) {
      return std::string();
    }
    bytes.push_back(static_cast<char>(std::stoi(part, nullptr, 16)));
  }
  return bytes;
}

// The table method: Windows below the adapter API's version asks it first.
std::optional<std::wstring> TableMethod() {
  std::function<std::optional<std::vector<InterfaceRow>>()> read;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    read = State().table;
  }
  // nullopt only when the table cannot be read; an empty row list still yields an empty MAC, which
  // GetMacAddress then remembers.
  const std::optional<std::vector<InterfaceRow>> rows = read ? read() : ReadInterfaceTable();
  if (!rows) return std::nullopt;
  return MacFromInterfaceTable(*rows);
}

std::wstring AdapterMethod() {
  std::function<std::vector<AdapterInfo>()> read;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    read = State().adapters;
  }
  return MacFromAdapters(read ? read() : ReadAdapters());
}

}  // namespace

std::wstring FormatMac(const std::string& address) {
  if (address.empty()) return std::wstring();
  // Bytes past the address's end stay zero: a 4-byte address 01 02 03 04 gives "010203040000";
  // bytes after the sixth are ignored.
  uint8_t b[kMacBytes] = {};
  for (size_t i = 0; i < kMacBytes && i < address.size(); ++i)
    b[i] = static_cast<uint8_t>(address[i]);
  return platform::FormatW(L"%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

std::wstring MacFromAdapters(const std::vector<AdapterInfo>& adapters) {
  for (const AdapterInfo& adapter : adapters) {
    // The order of the checks does not matter; the first adapter passing all of them wins, unlike
    // the table walk.
    if (!adapter.up || adapter.loopback || adapter.physical_address.empty()) continue;
    // A zero address (tunnels, some virtual links) identifies nothing.
    if (AllZero(std::string_view(adapter.physical_address).substr(0, kMacBytes))) continue;
    return FormatMac(adapter.physical_address);
  }
  return std::wstring();
}

std::wstring MacFromInterfaceTable(const std::vector<InterfaceRow>& rows) {
  std::wstring mac;
  for (const InterfaceRow& row : rows) {
    if (row.if_type != kIfTypeEthernet) continue;
    if (row.physical_address.empty()) continue;
    // Skips rows whose first five bytes are the dial-up marker; a shorter address compares unequal
    // and is kept.
    if (row.physical_address.compare(0, kDialUpAddress.size(), kDialUpAddress) == 0) continue;
    const std::string_view first_six = std::string_view(row.physical_address).substr(0, kMacBytes);
    if (AllZero(first_six)) continue;
    mac = FormatMac(row.physical_address);  // the walk goes on: the last qualifying row wins
  }
  return mac;
}

std::vector<AdapterInfo> ReadAdapters() {
  std::vector<AdapterInfo> adapters;
  ifaddrs* list = nullptr;
  // A failed call gives an empty list, so the adapter method finds nothing and GetMacAddress falls
  // back to the table.
  if (getifaddrs(&list) != 0) return adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Only AF_PACKET entries carry a link-layer address; the same interface's IPv4 and IPv6
    // entries are skipped here.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    AdapterInfo info;
    info.name = entry->ifa_name ? entry->ifa_name : "";
    // Requires both flags, so an interface that is up but has no carrier does not count as up.
    info.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    info.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // Clamps the reported length to the sll_addr array so a long hardware address cannot be read
    // past its end.
    const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
    info.physical_address.assign(reinterpret_cast<const char*>(link->sll_addr), length);
    adapters.push_back(std::move(info));
  }
  freeifaddrs(list);
  return adapters;
}

std::optional<std::vector<InterfaceRow>> ReadInterfaceTable() {
  std::error_code error;
  // The error_code overload reports a missing directory instead of throwing, which becomes
  // nullopt.
  std::filesystem::directory_iterator it(kInterfaceDir, error);
  if (error) return std::nullopt;
  std::vector<std::pair<long, InterfaceRow>> indexed;
  for (const auto& entry : it) {
    const std::string index_text = ReadFirstLine(entry.path() / "ifindex");
    const std::string type_text = ReadFirstLine(entry.path() / "type");
    // Entries lacking ifindex or type are not interfaces this table can describe.
    if (index_text.empty() || type_text.empty()) continue;
    InterfaceRow row;
    const long arp_type = std::strtol(type_text.c_str(), nullptr, 10);
    // Maps ARP hardware types onto ifType values so MacFromInterfaceTable's Ethernet filter works
    // on this data.
    row.if_type = arp_type == ARPHRD_ETHER      ? kIfTypeEthernet
                  : arp_type == ARPHRD_LOOPBACK ? kIfTypeSoftwareLoopback
                                                : kIfTypeOther;
    row.physical_address = ParseHexAddress(ReadFirstLine(entry.path() / "address"));
    indexed.emplace_back(std::strtol(index_text.c_str(), nullptr, 10), std::move(row));
  }
  // Directory order is unspecified; sorting by ifindex gives the walk a fixed order, which matters
  // because the last qualifying row wins.
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InterfaceRow> rows;
  for (auto& [index, row] : indexed) rows.push_back(std::move(row));
  return rows;
}

std::wstring GetMacAddress() {
  {
    std::lock_guard<std::mutex> hold(State().lock);
    // A remembered MAC, including an empty one, is returned without asking either reader again.
    if (State().mac) return *State().mac;
  }
  std::optional<std::wstring> mac;
  if (platform::GetOsVersion().major < kAdapterMethodMinMajor) {
    mac = TableMethod();
  } else {
    std::wstring found = AdapterMethod();
    // An empty adapter result falls back to the table, whose readability decides whether anything
    // is remembered.
    mac = found.empty() ? TableMethod() : std::optional<std::wstring>(std::move(found));
  }
  if (!mac) return std::wstring();  // the table could not be read: try again next time
  std::lock_guard<std::mutex> hold(State().lock);
  State().mac = *mac;
  return *mac;
}

std::string GetLocalIp() {
  // One extra zeroed byte keeps the name terminated even when gethostname truncates it to 255
  // bytes.
  char name[kHostNameBytes + 1] = {};
  if (gethostname(name, kHostNameBytes) != 0) return std::string();
  std::string hosts_file;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    hosts_file = State().hosts_file.empty() ? kDefaultHostsFile : State().hosts_file;
  }
  std::ifstream in(hosts_file);
  std::string line;
  while (std::getline(in, line)) {
    // Drops everything from the first '#', so comment lines become empty and are skipped below.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string address, alias;
    if (!(fields >> address)) continue;
    in_addr parsed{};
    // Only IPv4 lines count; IPv6 entries such as "::1" fail inet_pton and are skipped.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
    while (fields >> alias) {
      if (strcasecmp(alias.c_str(), name) == 0) return address;
    }
  }
  // The host's own name always resolves to its addresses; take them from the interfaces
  // rather than asking a resolver.
  return util::LocalIpAddress();
}

void SetHostIdentitySourcesForTesting(
    std::function<std::vector<AdapterInfo>()> adapters,
    std::function<std::optional<std::vector<InterfaceRow>>()> table) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().adapters = std::move(adapters);
  State().table = std::move(table);
  State().mac.reset();  // what the previous readers answered no longer holds
}

void ResetMacAddressForTesting() {
  std::lock_guard<std::mutex> hold(State().lock);
  State().mac.reset();
}

void SetHostsFileForTesting(const std::string& host_path) {
  std::lock_guard<std::mutex> hold(State().lock);
  // An empty path makes GetLocalIp use kDefaultHostsFile again.
  State().hosts_file = host_path;
}

}  // namespace nettool
