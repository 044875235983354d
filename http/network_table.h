// The built-in network table: the network-test host and its name servers, the spare download
// addresses, the configuration addresses and the region map that picks spare addresses from
// the start-up lookup's answer. Filled from the deployment table on first use; one process-wide
// instance, read and written on the main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CNetworkTable {
 public:
  // The process-wide table, built on the first call.
  static CNetworkTable* GetInstance();

  std::wstring m_testHostNameServers;  // ";"-separated
  std::wstring m_testHost;
  std::wstring m_spareAddresses;   // ";"-separated; replaced once by the start-up lookup
  std::wstring m_configAddresses;  // ";"-separated
  std::map<std::wstring, std::wstring> m_regionMap;  // lookup answer -> ";"-separated list

  // Rebuilds the table from the deployment table (tests that change the deployment).
  void ResetForTesting();

 private:
  CNetworkTable();
};

// The result of the start-up lookup of the network-test host (main thread): logs the outcome
// and, when the answer is exactly one address that is a region key, makes that region's list
// the spare addresses. Any other answer keeps the spare list as it is. The application object
// forwards its lookup result here; requester is only logged.
void OnSpareDNSResult(int32_t code, void* requester, const std::string& host,
                      const std::string& addresses);
