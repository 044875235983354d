/*
 * Owns the download tasks and their log records. AddTask refuses a second task with the same full
 * name. OnTimer ticks each task in turn and ends any task whose tick reports it cannot go on. Each
 * added record gets a release hook that drops it from the list once the log is done with it.
 */
#include "download/download_task_queue.h"

#include <algorithm>

#include "download/download_constants.h"
#include "download/download_task.h"
#include "logger/log.h"
#include "thread/singleton.h"

CDownloadTaskQueue* CDownloadTaskQueue::GetInstance() {
  return CSingleton<CDownloadTaskQueue>::GetInstance();
}

CDownloadTaskQueue::~CDownloadTaskQueue() = default;

bool CDownloadTaskQueue::AddTask(std::unique_ptr<CDownloadTask> task) {
  if (FindByFullName(task->FullName()) != nullptr) return false;
  LOG_ERRO(L"添加下载任务 url:%s", task->url());
  tasks_.push_back(std::move(task));
  return true;
}

bool CDownloadTaskQueue::RemoveTask(CDownloadTask* task) {
  auto it =
      std::find_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
  if (it == tasks_.end()) return false;
  // The task is destroyed at return, after its entry has left tasks_, so its destructor never runs
  // while the vector still holds it.
  std::unique_ptr<CDownloadTask> owned = std::move(*it);
  tasks_.erase(it);
  return true;
}

CDownloadTask* CDownloadTaskQueue::FindByFullName(const std::wstring& full_name) const {
  for (const auto& t : tasks_) {
    if (t->FullName() == full_name) return t.get();
  }
  return nullptr;
}

void CDownloadTaskQueue::OnTimer() {
  size_t i = 0;
  while (i < tasks_.size()) {
    CDownloadTask* task = tasks_[i].get();
    if (task->OnTimer()) {
      ++i;
      continue;
    }
    LOG_ERRO(L"下载任务，找不到任何源！！url:%s", task->url());
    // EndStalled removes the task from tasks_, which shifts later entries and invalidates i, so
    // the scan restarts from the front.
    task->EndStalled();
    i = 0;
  }
}

void CDownloadTaskQueue::AddRecord(CRefPtr<DownloadLogRecord> record) {
  // The hook captures this, so the queue must outlive every record it holds.
  record->set_release_hook([this](DownloadLogRecord* done) { RemoveRecord(done); });
  records_.push_back(std::move(record));
}

void CDownloadTaskQueue::RemoveRecord(DownloadLogRecord* record) {
  std::erase_if(records_, [record](const auto& r) { return r.get() == record; });
}

void CDownloadTaskQueue::ClearForTesting() {
  tasks_.clear();
  records_.clear();
}
