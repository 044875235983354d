// The deployment table: every service address the program talks to (configuration server,
// analytics, download log, user agreement page, DNS resolvers, the network-test host and its
// name servers, spare and configuration addresses, the region map). The built-in table points
// only at loopback (127.0.0.x, our own demo services); a deployment file named by
// $MINI_DOWNLOADER_DEPLOY replaces any subset of it (format in README.md, "Deployment file").
// One process-wide table, loaded on first use and read-only afterwards; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The environment variable naming the deployment file.
inline constexpr const char* kDeployFileEnv = "MINI_DOWNLOADER_DEPLOY";

// The five region keys of the region map: the answers of the network-test lookup that select a
// spare address list.
inline constexpr std::wstring_view kRegionKeys[] = {L"1.1.1.1", L"2.2.2.2", L"3.3.3.3", L"4.4.4.4",
                                                    L"9.9.9.9"};

struct Deployment {
  // Configuration server: host (name or address) and its HTTPS and plain HTTP ports.
  std::wstring configuration_host;
  uint32_t configuration_https_port = 0;
  uint32_t configuration_http_port = 0;
  // Analytics upload URL (HTTPS); empty disables the analytics service.
  std::wstring analytics_url;
  // Download-log upload URL (plain HTTP); empty disables the upload.
  std::wstring download_log_url;
  // The user agreement page opened by the agreement link.
  std::wstring user_agreement_url;
  // Public recursive resolvers tried in order by the program's own DNS client, and the UDP port
  // every DNS query goes to.
  std::vector<std::wstring> public_resolvers;
  uint32_t dns_port = 0;
  // The host resolved at start-up to pick the spare addresses, and the name servers asked.
  std::wstring network_test_host;
  std::vector<std::wstring> test_host_name_servers;
  // Default address list of package downloads.
  std::vector<std::wstring> spare_addresses;
  // Address list of the remote-configuration request.
  std::vector<std::wstring> configuration_addresses;
  // Lookup answer (one of kRegionKeys) -> spare address list.
  std::map<std::wstring, std::vector<std::wstring>> region_map;

  // "https://host[:port]/path" or "http://host[:port]/path" on the configuration server; the
  // port is left out when it is the scheme's default. `path` begins with "/".
  std::wstring ConfigurationUrl(bool https, std::wstring_view path) const;

  bool operator==(const Deployment&) const = default;
};

// The table built into the program (loopback only).
Deployment BuiltInDeployment();

// The built-in table with the values of the deployment file at `host_path` applied. Each
// problem (unreadable file, malformed JSON, unknown key, a value of the wrong type or form) is
// appended to *problems as one readable line naming the file and the key; the value concerned
// keeps its built-in setting, the file's other values still apply.
Deployment LoadDeployment(const std::string& host_path, std::vector<std::string>* problems);

// The process-wide table: the built-in one, or LoadDeployment of $MINI_DOWNLOADER_DEPLOY when
// it is set. Problems are written to stderr ("mini_downloader: deployment file ...") and logged
// at WARN. Loaded on the first call.
const Deployment& GetDeployment();

// Test only: loads the process-wide table again from the environment. Not safe while another
// thread reads the table.
void ReloadDeploymentForTesting();

// The addresses joined with ";", the form the network table and address lists use.
std::wstring JoinAddresses(const std::vector<std::wstring>& addresses);

}  // namespace util
