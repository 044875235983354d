/*
 * Builds an HTTPS server for update tests on nginx. The constructor fixes the addresses and picks
 * the port before anything starts, so URLs, InstallText and the deployment file can be produced
 * before Start. SetPackage or SetPackageFile puts the package at kPackagePath and records its size
 * and MD5, InstallText turns them into [Install] text, SetConfiguration serves that text at a
 * path, and Start launches nginx. WriteDeployment writes the JSON deployment file, and Deploy also
 * points this process's environment, deployment and network table at it.
 */
#include "tests/updater/config_server.h"

#include <cstdlib>
#include <fstream>

#include "core/md5.h"
#include "http/network_table.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"
#include "util/deployment.h"

namespace updatertest {

ConfigServer::ConfigServer(Options options) : options_(std::move(options)) {
  mdtest::NginxServer::Options nginx;
  nginx.addresses = options_.addresses;
  // Points at the member ca_. It is declared before nginx_, so it is built first and outlives the
  // pointer.
  nginx.tls_ca = &ca_;
  nginx.limit_rate = options_.limit_rate;
  // Known before Start, so the configuration can name the package's URL.
  nginx.port = mdtest::PickFreePort(options_.addresses);
  nginx_ = std::make_unique<mdtest::NginxServer>(nginx);
}

std::string ConfigServer::SetPackage(uint64_t size, uint64_t seed) {
  package_size_ = size;
  package_seed_ = seed;
  // substr(1) drops the leading '/' so the file lands relative to nginx's document root.
  nginx_->MakeFile(std::string(kPackagePath).substr(1), size, seed);
  // The MD5 comes from the same deterministic bytes (offset 0, `size`, `seed`) that MakeFile is
  // given, so the served file is not read back.
  package_md5_ = Md5Hex(mdtest::DeterministicBytes(0, size, seed));
  return package_md5_;
}

std::string ConfigServer::SetPackageFile(const std::filesystem::path& host_path) {
  // Leaves the current package and its size and MD5 unchanged when there is no regular file.
  // package_seed_ is never changed here.
  if (!std::filesystem::is_regular_file(host_path)) return std::string();
  const std::string bytes = mdtest::ReadFileBytes(host_path);
  nginx_->WriteFile(std::string(kPackagePath).substr(1), bytes);
  package_size_ = bytes.size();
  package_md5_ = Md5Hex(bytes);
  return package_md5_;
}

std::string ConfigServer::InstallText(const std::map<std::string, std::string>& overrides) const {
  std::map<std::string, std::string> keys = {
      {"SSLUrl", Url(kPackagePath)},
      {"Size", std::to_string(package_size_)},
      {"Md5", package_md5_},
      {"Version", version_},
  };
  // An empty override value erases the key, and erasing a key that is absent does nothing. Any
  // other value replaces a key or adds one.
  for (const auto& [key, value] : overrides) {
    if (value.empty()) {
      keys.erase(key);
    } else {
      keys[key] = value;
    }
  }
  std::string text = "[Install]\r\n";
  // std::map keeps keys sorted, so the default text reads Md5, SSLUrl, Size, Version, with CRLF
  // line endings.
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  return text;
}

void ConfigServer::SetConfiguration(const std::string& path, const std::string& bytes) {
  nginx_->WriteFile(path.substr(1), bytes);
}

void ConfigServer::Start() { nginx_->Start(); }

std::filesystem::path ConfigServer::WriteDeployment(const std::filesystem::path& dir,
                                                    uint16_t http_port) const {
  const std::filesystem::path file = dir / "deploy.json";
  std::ofstream out(file);
  // Reads addresses[0] to [2], so Options needs at least three addresses. Values are written into
  // the JSON without escaping.
  out << "{\n"
      << "  \"configuration_host\": \"" << options_.addresses[0] << "\",\n"
      << "  \"configuration_https_port\": " << port() << ",\n"
      << "  \"configuration_http_port\": " << http_port << ",\n"
      << "  \"configuration_addresses\": [\"" << options_.addresses[1] << "\", \""
      << options_.addresses[2] << "\"],\n"
      << "  \"spare_addresses\": [\"" << options_.addresses[1] << "\", \"" << options_.addresses[2]
      << "\"],\n"
      << "  \"analytics_url\": \"\",\n"
      << "  \"download_log_url\": \"\"\n"
      << "}\n";
  return file;
}

std::filesystem::path ConfigServer::Deploy(const std::filesystem::path& dir,
                                           uint16_t http_port) const {
  const std::filesystem::path file = WriteDeployment(dir, http_port);
  // Both variables are set before the reload, and the network table is reset after it, so the
  // reload reads this server's file and CA.
  setenv(util::kDeployFileEnv, file.c_str(), 1);
  setenv("MINI_DOWNLOADER_CA_BUNDLE", ca_.ca_pem().c_str(), 1);
  util::ReloadDeploymentForTesting();
  CNetworkTable::GetInstance()->ResetForTesting();
  return file;
}

}  // namespace updatertest
