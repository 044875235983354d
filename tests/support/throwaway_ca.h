// A certificate authority made with the openssl command line for one test run: a CA key and
// certificate, and server certificates it signs for given DNS names and IP addresses. Tests hand
// ca_pem() to the program as its trusted bundle. Owned by a test; any single thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mdtest {

class ThrowawayCa {
 public:
  struct ServerCert {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
  };

  // Creates the CA (EC P-256, valid from an hour ago for two days). Throws std::runtime_error
  // with openssl's output when it fails.
  ThrowawayCa();
  ThrowawayCa(const ThrowawayCa&) = delete;
  ThrowawayCa& operator=(const ThrowawayCa&) = delete;

  const std::filesystem::path& ca_pem() const { return ca_pem_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A server certificate signed by this CA whose subjectAltName lists `dns_names` and `ips`.
  // Throws on failure.
  ServerCert IssueServerCert(const std::vector<std::string>& dns_names,
                             const std::vector<std::string>& ips);

 private:
  void RunOpenssl(const std::vector<std::string>& args);

  TempDir dir_;
  std::filesystem::path ca_pem_;
  std::filesystem::path ca_key_;
  int issued_ = 0;
};

}  // namespace mdtest
