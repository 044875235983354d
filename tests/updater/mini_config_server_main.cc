// mini_config_server: serves a remote install configuration and the package it names over
// HTTPS on 127.0.0.1, 127.0.0.2 and 127.0.0.3 (nginx with a throwaway CA), writes the
// deployment file that points the installer at it, prints the environment to use, and runs
// until interrupted. For demos and manual runs on one machine; nothing leaves loopback.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/loopback_port.h"
#include "tests/updater/config_server.h"

namespace {

constexpr const char* kUsage =
    "usage: mini_config_server --package FILE [--version 2.1.800] [--dir DIR]\n"
    "                          [--limit-rate 1m] [--set KEY=VALUE]...\n"
    "Serves [Install] with SSLUrl, Size, Md5 and Version of the package at the release and\n"
    "test configuration paths; --set replaces a key (empty value removes it).\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "mini_config_server: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string package, version = "2.1.800", dir, limit_rate;
  std::map<std::string, std::string> overrides;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--package" && has_value) {
      package = argv[++i];
    } else if (arg == "--version" && has_value) {
      version = argv[++i];
    } else if (arg == "--dir" && has_value) {
      dir = argv[++i];
    } else if (arg == "--limit-rate" && has_value) {
      limit_rate = argv[++i];
    } else if (arg == "--set" && has_value) {
      const std::string pair = argv[++i];
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) return Fail("--set needs KEY=VALUE");
      overrides[pair.substr(0, eq)] = pair.substr(eq + 1);
    } else {
      return Fail("unknown or incomplete option " + arg);
    }
  }
  if (package.empty()) return Fail("--package is required");
  dir = std::filesystem::absolute(dir.empty() ? "." : dir).string();

  // Block the stop signals before any thread starts, then wait for them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    updatertest::ConfigServer::Options options;
    options.limit_rate = limit_rate;
    updatertest::ConfigServer server(options);
    server.set_version(version);
    if (server.SetPackageFile(package).empty()) return Fail("cannot read " + package);
    const std::string text = server.InstallText(overrides);
    for (const char* path : {updatertest::kReleaseConfigPath, "/test/kxinstall_public.txt",
                             "/test/kxinstall_public_test.txt"}) {
      server.SetConfiguration(path, text);
    }
    server.Start();
    const uint16_t http_port = mdtest::PickFreePort({"127.0.0.1"});
    const std::filesystem::path deployment = server.WriteDeployment(dir, http_port);
    std::printf("configuration: %s\n%s\n", server.Url(updatertest::kReleaseConfigPath).c_str(),
                text.c_str());
    std::printf("export MINI_DOWNLOADER_DEPLOY=%s\n", deployment.c_str());
    std::printf("export MINI_DOWNLOADER_CA_BUNDLE=%s\n", server.ca_pem().c_str());
    std::printf("serving until interrupted\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    server.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mini_config_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
