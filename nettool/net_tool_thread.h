// The diagnostics thread: runs network diagnostics one at a time in submission order and ends
// when none is left; the next submission starts it again. One process-wide instance; tasks are
// submitted on the main thread, run on the worker.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/dns_client.h"
#include "http/dns_thread.h"
#include "http/network_table.h"
#include "nettool/net_tool_task.h"
#include "thread/simple_thread.h"
#include "thread/singleton.h"

// How long the process waits for the thread at exit.
inline constexpr uint32_t kNetToolStopMs = 100;

class CNetToolThread : public CSimpleThread, public CSingleton<CNetToolThread> {
 public:
  // Appends task and makes sure a worker will run it, also when the worker is just ending.
  // False only when no thread could be started.
  bool Submit(std::unique_ptr<CNetToolTask> task);

  // Stops the running task between servers (it posts nothing), wakes its query and joins.
  bool StopThread(uint32_t timeout_ms) override;

  // Number of tasks waiting (not the running one).
  size_t PendingForTesting();
  // Test hook: called on the worker after it found the list empty, just before it ends.
  void SetEndingHookForTesting(std::function<void()> hook);

 protected:
  void Run() override;

 private:
  friend class CSingleton<CNetToolThread>;
  CNetToolThread() = default;
  ~CNetToolThread() override;

  std::mutex lock_;  // guards tasks_, current_ and worker_active_
  std::deque<std::unique_ptr<CNetToolTask>> tasks_;
  CNetToolTask* current_ = nullptr;
  // True from a start until the worker found the list empty; a submission that finds it false
  // starts a new worker.
  bool worker_active_ = false;
  CDnsCancel cancel_;
  std::function<void()> ending_hook_;  // set while no worker runs
};

// Queues a lookup of target against name_servers (";"-separated, empty: the public resolvers)
// for requester, delivered to result on the main thread. False when requester is null or target
// has fewer than 3 characters (nothing is queued), or when no thread could be started.
bool SubmitLookup(void* requester, const std::string& target, const std::string& name_servers,
                  DnsResultFunction result = OnSpareDNSResult);

// The start-up lookup of the network-test host against its name servers (the network table),
// whose answer picks the spare addresses (OnSpareDNSResult). Main thread; false when the table
// names no test host or the lookup could not be queued.
bool StartSpareAddressLookup(void* requester);
