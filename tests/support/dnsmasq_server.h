// dnsmasq answering for a test on one loopback address and a free port (UDP and TCP): only the
// A records the test gives, NXDOMAIN for the domains it names, REFUSED for anything else; no
// upstream servers, no hosts file, no system configuration. Owned by one test; its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace mdtest {

class DnsmasqServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";                                // 127.x.y.z
    uint16_t port = 0;                                                // 0: a free port is picked
    std::vector<std::pair<std::string, std::string>> a_records = {};  // name, IPv4; repeat a
                                                                      // name for several
    std::vector<std::string> nxdomain_domains = {};  // these names and their subdomains
    uint32_t ttl_seconds = 60;
  };

  // Starts dnsmasq and returns once it accepts TCP on its port; throws std::runtime_error with
  // its output when it does not come up.
  explicit DnsmasqServer(Options options);
  ~DnsmasqServer();

  const std::string& address() const { return options_.address; }
  uint16_t port() const { return port_; }
  int pid() const { return process_ ? process_->pid() : -1; }
  // dnsmasq's query log so far ("query[A] name from ..." lines among others).
  std::string QueryLog() const;
  // How many A queries for `name` the log shows.
  int CountQueries(const std::string& name) const;
  void Stop();

 private:
  Options options_;
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace mdtest
