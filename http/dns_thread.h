// The name-resolution thread of an HTTP command: resolves one host with the program's own DNS
// client, against one given name server or the deployment's public resolvers in order, and
// posts the outcome to the main thread as a task. Created, restarted, stopped and deleted by
// its command on the main thread; Run is the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/dns_client.h"
#include "thread/simple_thread.h"

// Receives a lookup outcome on the main thread: code 0 with the addresses joined by ";", or
// -1 with an empty list; requester and host as given to the lookup.
using DnsResultFunction = void (*)(int32_t code, void* requester, const std::string& host,
                                   const std::string& addresses);

inline constexpr int32_t kDnsResultOk = 0;
inline constexpr int32_t kDnsResultFailed = -1;
// Shortest host a lookup is started for.
inline constexpr size_t kMinLookupHostLength = 3;
// Join limit when a thread is stopped for reuse.
inline constexpr uint32_t kDnsThreadReuseStopMs = 500;

class CDNSThread : public CSimpleThread {
 public:
  CDNSThread() = default;
  // Wakes and joins a running lookup; nothing is posted for it.
  ~CDNSThread() override;

  // Wakes a lookup that waits for an answer, then stops as CSimpleThread does.
  bool StopThread(uint32_t timeout_ms) override;
  bool StartThread() override;

  // Test hook: runs on the worker once the lookup ended, before the outcome is posted. Set
  // while no thread runs.
  void SetLookupEndHookForTesting(std::function<void()> hook) {
    lookup_end_hook_ = std::move(hook);
  }

  // Set before StartThread (main thread).
  std::string m_host;        // UTF-8
  std::string m_nameServer;  // "a.b.c.d[:port]"; empty: the public resolvers
  DnsResultFunction m_result = nullptr;
  void* m_requester = nullptr;
  uint16_t m_port = 0;  // 0: the deployment's DNS port

 protected:
  void Run() override;

 private:
  CDnsCancel cancel_;
  std::function<void()> lookup_end_hook_;
};

// Starts a lookup of host on thread for requester, delivered to result: false when requester
// is null or host has fewer than kMinLookupHostLength characters. A lookup still running on
// the thread is stopped first (kDnsThreadReuseStopMs). Returns what StartThread returns.
bool RequestLookup(const std::string& host, CDNSThread* thread, void* requester,
                   DnsResultFunction result);
