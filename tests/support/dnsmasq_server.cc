/*
 * Starts dnsmasq as a ChildProcess whose command line comes from Options, so it answers only the
 * given A records and NXDOMAIN domains, logs queries to a file in its temporary directory, and is
 * waited for until it accepts TCP on its port. With a picked port the start is tried up to three
 * times when the output says the port is in use, since another process can take a picked port
 * before dnsmasq binds it. CountQueries searches that log; Stop and the destructor end the process
 * with SIGTERM and a 2 s grace.
 */
#include "tests/support/dnsmasq_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "tests/support/loopback_port.h"

namespace mdtest {
namespace {

// Deadline for each attempt, not for all three together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr int kStartAttempts = 3;

}  // namespace

DnsmasqServer::DnsmasqServer(Options options) : options_(std::move(options)), dir_("mddns") {
  RequireLoopback(options_.address);
  // A port given by the caller is tried only once: the loop breaks on the first failure when no
  // port was picked.
  const bool pick_port = options_.port == 0;
  port_ = options_.port;
  std::string failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (pick_port) port_ = PickFreePort({options_.address}, PortKind::kTcpAndUdp);
    // --keep-in-foreground keeps dnsmasq itself as the child, so the pid and the stop signals
    // reach the server and not a process it forked.
    std::vector<std::string> argv{"dnsmasq",
                                  "--keep-in-foreground",
                                  "--conf-file=/dev/null",
                                  "--no-resolv",
                                  "--no-hosts",
                                  "--bind-interfaces",
                                  "--listen-address=" + options_.address,
                                  "--port=" + std::to_string(port_),
                                  "--pid-file=",
                                  "--log-queries",
                                  "--log-facility=" + (dir_ / "queries.log").string(),
                                  "--local-ttl=" + std::to_string(options_.ttl_seconds)};
    if (geteuid() == 0) {
      // As root dnsmasq would switch to "nobody"; stay ourselves to keep the log writable.
      if (const passwd* pw = getpwuid(0)) argv.push_back(std::string("--user=") + pw->pw_name);
    }
    for (const auto& [name, ip] : options_.a_records) {
      RequireLoopback(ip);  // answers must not send the program anywhere but loopback
      argv.push_back("--host-record=" + name + "," + ip);
    }
    for (const auto& domain : options_.nxdomain_domains)
      argv.push_back("--address=/" + domain + "/");
    const auto output = dir_ / "dnsmasq.out";
    // Assigning a new process destroys the previous attempt's ChildProcess, which kills its group.
    process_ = std::make_unique<ChildProcess>(argv, output);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Ends early when dnsmasq exits, for example on a bind failure; each check waits up to 100 ms.
    while (process_->Running() && std::chrono::steady_clock::now() < deadline) {
      if (WaitForTcpListener(options_.address, port_, std::chrono::milliseconds(100))) return;
    }
    process_->Stop(SIGKILL, std::chrono::milliseconds(0));
    // The failure text joins dnsmasq's output and its log, since startup errors may appear in
    // either file.
    failure = ReadFileBytes(output) + ReadFileBytes(dir_ / "queries.log");
    // A new port is picked at the top of the loop only when the port was picked here and the text
    // says "in use"; any other failure ends the attempts.
    if (!pick_port || failure.find("in use") == std::string::npos) break;
  }
  process_.reset();
  throw std::runtime_error("dnsmasq did not start:\n" + failure);
}

DnsmasqServer::~DnsmasqServer() { Stop(); }

void DnsmasqServer::Stop() {
  if (!process_) return;
  // Resetting process_ makes later calls, including the destructor's, return at once.
  process_->Stop(SIGTERM, std::chrono::seconds(2));
  process_.reset();
}

std::string DnsmasqServer::QueryLog() const { return ReadFileBytes(dir_ / "queries.log"); }

int DnsmasqServer::CountQueries(const std::string& name) const {
  // Example: for "a.test" only lines containing "query[A] a.test from" count, so "b.a.test"
  // queries and other query types are not counted.
  const std::string needle = "query[A] " + name + " from";
  std::istringstream lines(QueryLog());
  std::string line;
  int count = 0;
  while (std::getline(lines, line))
    if (line.find(needle) != std::string::npos) ++count;
  return count;
}

}  // namespace mdtest
