/*
 * Runs a name lookup on the diagnostics thread: builds the server list, asks each server with one
 * CDnsClient until one answers, and posts the outcome to the main thread through m_result unless
 * the task was stopped.
 */
#include "nettool/net_tool_task.h"

#include <vector>

#include "http/dns_client.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"
#include "util/deployment.h"

namespace {

// Keeps empty pieces: "a;;b" gives "a", "", "b", and a trailing ";" adds an empty last entry.
std::vector<std::string> SplitServers(const std::string& text) {
  std::vector<std::string> servers;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(';', start);
    servers.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return servers;
    start = end + 1;
  }
}

}  // namespace

void CNSLookUpTask::Run() {
  std::vector<std::string> servers;
  if (!m_nameServers.empty()) {
    servers = SplitServers(m_nameServers);
  } else {
    for (const std::wstring& resolver : util::GetDeployment().public_resolvers)
      servers.push_back(platform::WideToUtf8(resolver));
  }
  const uint16_t port = m_port != 0 ? m_port : DefaultDnsPort();
  CDnsClient client(m_cancel);
  DnsAnswer answer;
  for (const std::string& server : servers) {
    // Checked before each server, so a stop after a failed query skips the remaining servers.
    if (m_stop.load()) break;
    answer = client.Resolve(m_target, server, port);
    if (answer.ok) break;
  }
  // A stopped task posts nothing, even when a server already answered.
  if (m_stop.load() || !m_result) return;
  using Task = void (*)(int32_t, void*, const std::string&, const std::string&);
  const Task result = m_result;
  if (answer.ok) {
    PostMainThreadTask4(result, kDnsResultOk, m_requester, m_target,
                        JoinDnsAddresses(answer.addresses));
  } else {
    PostMainThreadTask4(result, kDnsResultFailed, m_requester, m_target, std::string());
  }
}
