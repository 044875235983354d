#include "download/download_module.h"

#include <memory>

#include "download/download_constants.h"
#include "download/download_event_hub.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "http/http_pair.h"
#include "logger/log.h"
#include "platform/message_loop.h"
#include "thread/main_thread_check.h"

namespace {

// The download engine's own transfer engine and scheduler, separate from the general pair.
std::unique_ptr<CHttpPair>& DownloadPair() {
  static std::unique_ptr<CHttpPair> pair;
  return pair;
}

}  // namespace

CHttpMgr* DownloadHttpMgr() {
  const auto& pair = DownloadPair();
  return pair ? pair->scheduler() : nullptr;
}

CCurlWorkshop* DownloadHttpEngine() {
  const auto& pair = DownloadPair();
  return pair ? pair->engine() : nullptr;
}

bool InitDownloadModule() {
  MD_DCHECK_MAIN_THREAD();
  if (!DownloadPair()) DownloadPair() = CHttpPair::Create();
  CDownloadEventHub* hub = CDownloadEventHub::GetInstance();
  if (!hub->started) {
    hub->timer_id = platform::SetTimer(nullptr, 0, download::kTaskTickMs,
                                       [](uintptr_t) { CDownloadTaskQueue::GetInstance()->OnTimer(); });
    hub->AddListener(CDownloadTaskQueue::GetInstance());
    hub->started = true;
  }
  return true;
}

bool UninitDownloadModule() {
  MD_DCHECK_MAIN_THREAD();
  CDownloadEventHub* hub = CDownloadEventHub::GetInstance();
  if (hub->started) {
    platform::KillTimer(nullptr, hub->timer_id);
    hub->RemoveListener(CDownloadTaskQueue::GetInstance());
    hub->started = false;
  }
  DownloadPair().reset();
  return true;
}

bool AddDownloadFile(const DownloadRequest& request) {
  MD_DCHECK_MAIN_THREAD();
  auto task = std::make_unique<CDownloadTask>(request);
  task->SetCallbacks(request.user, request.progress, request.completion);
  CDownloadTask* raw = task.get();
  if (!CDownloadTaskQueue::GetInstance()->AddTask(std::move(task))) return true;
  raw->StartTask();  // may complete and destroy the task before it returns
  return true;
}

bool CancelDownloadFile(const std::wstring& url, const std::wstring& full_name) {
  MD_DCHECK_MAIN_THREAD();
  CDownloadTaskQueue* queue = CDownloadTaskQueue::GetInstance();
  CDownloadTask* task = queue->FindByFullName(full_name);
  if (task == nullptr) {
    LOG_ERRO(L"CancelDownloadFile 未找到对应task %s", full_name);
    return true;
  }
  task->AppendPauseLine();
  task->StopTask();
  queue->RemoveTask(task);
  return true;
}
