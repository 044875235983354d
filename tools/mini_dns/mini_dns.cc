// mini_dns: resolves one host name with the program's own DNS client, asking the given name
// servers in order (the deployment's public resolvers when none is given), and prints the
// addresses joined with ";" and the milliseconds spent. Exit status 0 when a server answered,
// 1 when none did, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "http/dns_client.h"
#include "platform/text.h"
#include "util/deployment.h"

namespace {

constexpr int kExitAnswered = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::fprintf(stderr,
               "usage: mini_dns HOST [--server ADDR[:PORT]]...\n"
               "  Asks each server in order until one answers (default: the deployment's public\n"
               "  resolvers on its DNS port) and prints \"ADDRESSES ELAPSED_MS\".\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  std::vector<std::string> servers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server") == 0) {
      if (i + 1 >= argc) return Usage();
      servers.emplace_back(argv[++i]);
    } else if (argv[i][0] == '-' || !host.empty()) {
      return Usage();
    } else {
      host = argv[i];
    }
  }
  if (host.empty()) return Usage();
  if (servers.empty()) {
    for (const std::wstring& resolver : util::GetDeployment().public_resolvers)
      servers.push_back(platform::WideToUtf8(resolver));
  }

  CDnsClient client;
  if (!client.IsReady()) {
    std::fprintf(stderr, "mini_dns: cannot open a UDP socket\n");
    return kExitNoAnswer;
  }
  uint64_t elapsed_ms = 0;
  for (const std::string& server : servers) {
    const DnsAnswer answer = client.Resolve(host, server, DefaultDnsPort());
    elapsed_ms += answer.elapsed_ms;
    if (!answer.ok) {
      std::fprintf(stderr, "mini_dns: no answer from %s\n", server.c_str());
      continue;
    }
    std::printf("%s %llu\n", JoinDnsAddresses(answer.addresses).c_str(),
                static_cast<unsigned long long>(elapsed_ms));
    return kExitAnswered;
  }
  std::printf(" %llu\n", static_cast<unsigned long long>(elapsed_ms));
  return kExitNoAnswer;
}
