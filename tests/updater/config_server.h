// A remote install configuration server for tests: nginx over TLS (certificate from a
// throwaway CA) on three loopback addresses, serving an "Install" configuration and the
// installer package it names, plus the deployment file that points the program at it.
// Owned by one test; its thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/throwaway_ca.h"

namespace updatertest {

inline constexpr const char* kReleaseConfigPath = "/kxminiinstall.txt";
inline constexpr const char* kPackagePath = "/pkg/kxinstaller.exe";

class ConfigServer {
 public:
  struct Options {
    std::vector<std::string> addresses{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    std::string limit_rate = {};  // per connection, nginx size; empty: unlimited
  };
  explicit ConfigServer(Options options);
  ConfigServer() : ConfigServer(Options{}) {}

  // Writes the package (deterministic bytes of `size` from `seed`) and returns its MD5.
  std::string SetPackage(uint64_t size, uint64_t seed);
  // Serves a copy of the file at `host_path` as the package and returns its MD5; empty when
  // the file cannot be read.
  std::string SetPackageFile(const std::filesystem::path& host_path);
  void set_version(std::string version) { version_ = std::move(version); }
  const std::string& version() const { return version_; }
  const std::filesystem::path& ca_pem() const { return ca_.ca_pem(); }
  // The "Install" section naming the package: SSLUrl, Size, Md5, Version, with the keys of
  // `overrides` replacing or adding values (an empty value removes the key).
  std::string InstallText(const std::map<std::string, std::string>& overrides = {}) const;
  // Serves `bytes` at `path` (e.g. the release configuration path).
  void SetConfiguration(const std::string& path, const std::string& bytes);
  void Start();
  void Stop() { nginx_->Stop(); }

  // Writes a deployment file whose configuration host is the first address with this
  // server's port for HTTPS and `http_port` for plain HTTP, whose configuration and spare
  // addresses are the other two addresses, and whose analytics and download-log URLs are
  // empty. Returns the file.
  std::filesystem::path WriteDeployment(const std::filesystem::path& dir, uint16_t http_port) const;
  // WriteDeployment, then points this process at it: sets MINI_DOWNLOADER_DEPLOY and the CA
  // bundle variable and reloads the deployment and network tables.
  std::filesystem::path Deploy(const std::filesystem::path& dir, uint16_t http_port) const;

  std::string Url(const std::string& path, const std::string& address = "") const {
    return nginx_->Url(path, address);
  }
  uint16_t port() const { return nginx_->port(); }
  uint64_t package_size() const { return package_size_; }
  uint64_t package_seed() const { return package_seed_; }
  const std::string& package_md5() const { return package_md5_; }
  std::vector<mdtest::AccessLogEntry> AccessLog() const { return nginx_->AccessLog(); }
  const std::vector<std::string>& addresses() const { return options_.addresses; }

 private:
  Options options_;
  mdtest::ThrowawayCa ca_;
  std::unique_ptr<mdtest::NginxServer> nginx_;
  uint64_t package_size_ = 0;
  uint64_t package_seed_ = 0;
  std::string package_md5_;
  std::string version_ = "2.1.800";
};

}  // namespace updatertest
