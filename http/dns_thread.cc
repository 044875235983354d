/*
 * Runs one lookup per start. A given name server is asked once; otherwise the deployment's public
 * resolvers are tried in order until one answers. The outcome is posted to m_result unless the
 * thread is stopping. cancel_ is signalled before every stop so a Resolve waiting on the socket
 * returns at once, and is reset on a fresh start.
 */
#include "http/dns_thread.h"

#include "logger/log.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"
#include "util/deployment.h"

CDNSThread::~CDNSThread() {
  // Signalled before the join so a waiting Resolve returns at once instead of running out its
  // time.
  cancel_.Signal();
  CSimpleThread::StopThread(kInfinite);
}

bool CDNSThread::StopThread(uint32_t timeout_ms) {
  cancel_.Signal();
  return CSimpleThread::StopThread(timeout_ms);
}

bool CDNSThread::StartThread() {
  // Reset only when no thread runs, so a signal meant for a running lookup is not lost.
  if (!IsThreadRunning()) cancel_.Reset();
  return CSimpleThread::StartThread();
}

void CDNSThread::Run() {
  const uint16_t port = m_port != 0 ? m_port : DefaultDnsPort();
  CDnsClient client(&cancel_);
  DnsAnswer answer;
  if (!m_nameServer.empty()) {
    answer = client.Resolve(m_host, m_nameServer, port);
  } else {
    for (const std::wstring& resolver : util::GetDeployment().public_resolvers) {
      // Checked between servers so a stop does not start another query.
      if (IsStopRequested() || cancel_.IsSignalled()) break;
      answer = client.Resolve(m_host, platform::WideToUtf8(resolver), port);
      if (answer.ok) break;
    }
  }
  if (lookup_end_hook_) lookup_end_hook_();
  // The wake is signalled before the stop flag is set: either means the owner is stopping.
  if (IsStopRequested() || cancel_.IsSignalled() || !m_result) return;
  if (answer.ok) {
    PostMainThreadTask4<int32_t, void*, const std::string&, const std::string&>(
        m_result, kDnsResultOk, m_requester, m_host, JoinDnsAddresses(answer.addresses));
  } else {
    PostMainThreadTask4<int32_t, void*, const std::string&, const std::string&>(
        m_result, kDnsResultFailed, m_requester, m_host, std::string());
  }
}

bool RequestLookup(const std::string& host, CDNSThread* thread, void* requester,
                   DnsResultFunction result) {
  if (!requester || !thread || host.size() < kMinLookupHostLength) return false;
  // Stopping first means no worker reads the fields below while they are overwritten.
  thread->StopThread(kDnsThreadReuseStopMs);
  thread->m_requester = requester;
  thread->m_result = result;
  thread->m_host = host;
  return thread->StartThread();
}
