/*
 * Builds one process-wide network table on the first request and fills it from the deployment
 * table; ResetForTesting can rebuild it. Also handles the start-up lookup result, which may
 * replace the table's spare list with the list of the region its answer names.
 */
#include "http/network_table.h"

#include "logger/log.h"
#include "platform/text.h"
#include "util/deployment.h"

CNetworkTable* CNetworkTable::GetInstance() {
  static CNetworkTable table;
  return &table;
}

CNetworkTable::CNetworkTable() { ResetForTesting(); }

void CNetworkTable::ResetForTesting() {
  const util::Deployment& deployment = util::GetDeployment();
  m_testHostNameServers = util::JoinAddresses(deployment.test_host_name_servers);
  m_testHost = deployment.network_test_host;
  m_spareAddresses = util::JoinAddresses(deployment.spare_addresses);
  m_configAddresses = util::JoinAddresses(deployment.configuration_addresses);
  // Cleared first so that a rebuild drops region keys the new deployment no longer has.
  m_regionMap.clear();
  for (const auto& [key, addresses] : deployment.region_map)
    m_regionMap[key] = util::JoinAddresses(addresses);
}

void OnSpareDNSResult(int32_t code, void* requester, const std::string& host,
                      const std::string& addresses) {
  const std::wstring wide_host = platform::Utf8ToWide(host);
  const std::wstring wide_list = platform::Utf8ToWide(addresses);
  // The requester pointer is cut to 32 bits only to tag the log lines.
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(requester));
  if (code != 0 || addresses.empty()) {
    LOG_INFO(L"dns_result_callback OnSpareDNSResult 失败 code:%d, domain:%s ,id:0x%x", code,
             wide_host, id);
  } else {
    LOG_INFO(
        L"dns_result_callback OnSpareDNSResult 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", 0,
        wide_host, wide_list, id);
  }
  // An answer with several addresses, such as "x;y", is skipped even if x is a region key, because
  // the whole answer string is the map key.
  if (code != 0 || addresses.empty() || addresses.find(';') != std::string::npos) return;
  CNetworkTable* table = CNetworkTable::GetInstance();
  const auto region = table->m_regionMap.find(wide_list);
  if (region == table->m_regionMap.end()) return;
  table->m_spareAddresses = region->second;
  LOG_INFO(L"解析ip列表为:%s", table->m_spareAddresses);
}
