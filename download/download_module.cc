/*
 * Owns the download engine's transfer pair and its one-second timer, and creates or cancels tasks
 * through the task queue. Init and Uninit can each be repeated: the pair is created only when
 * absent, and the timer is started or killed only according to its started flag. Each tick calls
 * the queue's OnTimer.
 */
#include "download/download_module.h"

#include <memory>

#include "download/download_constants.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "http/http_pair.h"
#include "logger/log.h"
#include "platform/message_loop.h"

namespace {

// The download engine's own transfer engine and scheduler, separate from the general pair.
std::unique_ptr<CHttpPair>& DownloadPair() {
  static std::unique_ptr<CHttpPair> pair;
  return pair;
}

// The one-second timer that drives every task, while the engine is on.
struct TaskTimer {
  uintptr_t id = 0;
  bool started = false;
};

TaskTimer& TheTaskTimer() {
  static TaskTimer timer;
  return timer;
}

}  // namespace

CHttpMgr* DownloadHttpMgr() {
  // Null before Init or after Uninit. A request added then is given a null scheduler and engine.
  const auto& pair = DownloadPair();
  return pair ? pair->scheduler() : nullptr;
}

CCurlWorkshop* DownloadHttpEngine() {
  const auto& pair = DownloadPair();
  return pair ? pair->engine() : nullptr;
}

bool InitDownloadModule() {
  if (!DownloadPair()) DownloadPair() = CHttpPair::Create();
  TaskTimer& timer = TheTaskTimer();
  if (!timer.started) {
    timer.id = platform::SetTimer(nullptr, 0, download::kTaskTickMs,
                                  [](uintptr_t) { CDownloadTaskQueue::GetInstance()->OnTimer(); });
    timer.started = true;
  }
  return true;
}

bool UninitDownloadModule() {
  TaskTimer& timer = TheTaskTimer();
  if (timer.started) {
    platform::KillTimer(nullptr, timer.id);
    timer.started = false;
  }
  DownloadPair().reset();
  return true;
}

bool AddDownloadFile(const DownloadRequest& request) {
  auto task = std::make_unique<CDownloadTask>(
      request, PeerTransport{.scheduler = DownloadHttpMgr(), .engine = DownloadHttpEngine()});
  task->SetCallbacks(request.user, request.progress, request.completion);
  // The raw address is kept because ownership moves into the queue on the next line.
  CDownloadTask* raw = task.get();
  // A refused task is never started, and the call still returns true.
  if (!CDownloadTaskQueue::GetInstance()->AddTask(std::move(task))) return true;
  raw->StartTask();  // may complete and destroy the task before it returns
  return true;
}

bool CancelDownloadFile(const std::wstring& url, const std::wstring& full_name) {
  CDownloadTaskQueue* queue = CDownloadTaskQueue::GetInstance();
  CDownloadTask* task = queue->FindByFullName(full_name);
  if (task == nullptr) {
    LOG_ERRO(L"CancelDownloadFile 未找到对应task %s", full_name);
    return true;
  }
  // The pause line is added before StopTask, whose metadata save then includes it. No completion
  // callback is called on this path.
  task->AppendPauseLine();
  task->StopTask();
  queue->RemoveTask(task);
  return true;
}
