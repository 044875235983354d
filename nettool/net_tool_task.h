// One network diagnostic run on the diagnostics thread, and the name lookup that the program
// runs there: the network-test host resolved against given name servers (or the public
// resolvers) with the program's own DNS client. Built on the main thread, owned by the
// diagnostics thread's list and then by the thread while it runs; the result goes back to the
// main thread as a task.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/dns_thread.h"

class CDnsCancel;

class CNetToolTask {
 public:
  virtual ~CNetToolTask() = default;
  // Diagnostics thread: runs the diagnostic and posts its result unless stopped.
  virtual void Run() = 0;

  std::string m_target;                  // host name or dotted IPv4 address
  std::atomic<bool> m_stop{false};       // set: stop between servers, post nothing
  DnsResultFunction m_result = nullptr;  // (code, requester, target, result text)
  void* m_requester = nullptr;
  const CDnsCancel* m_cancel = nullptr;  // wakes a waiting query when the thread stops
};

class CNSLookUpTask : public CNetToolTask {
 public:
  // Queries each name server in order ("a.b.c.d[:port]", ";"-separated; empty: the
  // deployment's public resolvers) until one answers or the task is stopped; posts code 0 with
  // the addresses joined by ";", or -1 with an empty text.
  void Run() override;

  std::string m_nameServers;
  uint16_t m_port = 0;  // 0: the deployment's DNS port
};
