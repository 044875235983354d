#include "nettool/net_tool_thread.h"

#include "platform/text.h"

CNetToolThread::~CNetToolThread() {
  // The wake makes the running query return at once, so the join is short; waiting for it
  // keeps the worker from touching the list after it is gone.
  StopThread(kInfinite);
}

bool CNetToolThread::Submit(std::unique_ptr<CNetToolTask> task) {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    if (!worker_active_) {
      worker_active_ = true;
      start = true;
    }
  }
  if (!start) return true;
  // A worker that found the list empty may not have returned yet: wait for it, so that
  // StartThread starts a fresh one instead of counting on the ending one.
  if (IsThreadRunning()) DestroyThread(kInfinite);
  cancel_.Reset();
  if (StartThread()) return true;
  std::lock_guard<std::mutex> guard(lock_);
  worker_active_ = false;
  return false;
}

bool CNetToolThread::StopThread(uint32_t timeout_ms) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (current_) current_->m_stop = true;
  }
  cancel_.Signal();
  const bool stopped = CSimpleThread::StopThread(timeout_ms);
  std::lock_guard<std::mutex> guard(lock_);
  if (!IsThreadRunning()) worker_active_ = false;
  return stopped;
}

size_t CNetToolThread::PendingForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  return tasks_.size();
}

void CNetToolThread::SetEndingHookForTesting(std::function<void()> hook) {
  ending_hook_ = std::move(hook);
}

void CNetToolThread::Run() {
  while (true) {
    std::unique_ptr<CNetToolTask> task;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (tasks_.empty() || IsStopRequested()) {
        worker_active_ = false;
        guard.unlock();
        if (ending_hook_) ending_hook_();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
      current_ = task.get();
    }
    task->m_cancel = &cancel_;
    task->Run();
    std::lock_guard<std::mutex> guard(lock_);
    current_ = nullptr;
  }
}

bool SubmitLookup(void* requester, const std::string& target, const std::string& name_servers,
                  DnsResultFunction result) {
  if (!requester || target.size() < kMinLookupHostLength) return false;
  auto task = std::make_unique<CNSLookUpTask>();
  task->m_target = target;
  task->m_nameServers = name_servers;
  task->m_requester = requester;
  task->m_result = result;
  return CNetToolThread::GetInstance()->Submit(std::move(task));
}

bool StartSpareAddressLookup(void* requester) {
  const CNetworkTable* table = CNetworkTable::GetInstance();
  if (table->m_testHost.empty()) return false;
  return SubmitLookup(requester, platform::WideToUtf8(table->m_testHost),
                      platform::WideToUtf8(table->m_testHostNameServers), OnSpareDNSResult);
}
