/*
 * Runs misbehaving_server.py through ScriptServer with a request log in its own temporary
 * directory. It builds URLs from the given address and the script's port, and parses the log's
 * tab-separated lines into request records.
 */
#include "tests/support/misbehaving_server.h"

#include <sstream>

namespace mdtest {

MisbehavingServer::MisbehavingServer(const std::string& address, uint16_t port)
    : address_(address), dir_("mdmisbehave") {
  std::vector<std::string> args{"--log", (dir_ / "requests.log").string()};
  // Port 0 passes no --port option, leaving the port to the script.
  if (port != 0) args.insert(args.end(), {"--port", std::to_string(port)});
  server_ = std::make_unique<ScriptServer>("misbehaving_server.py", address, args, dir_);
}

MisbehavingServer::~MisbehavingServer() = default;

std::string MisbehavingServer::HostPort() const { return address_ + ":" + std::to_string(port()); }

std::string MisbehavingServer::Url(const std::string& path_and_query) const {
  return "http://" + HostPort() + path_and_query;
}

std::vector<MisbehavingRequest> MisbehavingServer::Requests() const {
  std::vector<MisbehavingRequest> requests;
  std::istringstream lines(ReadFileBytes(dir_ / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    // Lines with fewer than six fields, such as a half-written last line, are skipped. Field five
    // is the connection number, and field six is "1" for a request that misbehaved.
    if (f.size() < 6) continue;
    requests.push_back({f[0], f[1], f[2], f[3], std::stoull(f[4]), f[5] == "1"});
  }
  return requests;
}

}  // namespace mdtest
