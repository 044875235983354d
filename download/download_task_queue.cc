#include "download/download_task_queue.h"

#include <algorithm>

#include "download/download_constants.h"
#include "download/download_task.h"
#include "logger/log.h"
#include "peer/download_peer.h"
#include "peer/http_download_peer.h"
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
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
  if (it == tasks_.end()) return false;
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

CDownloadTask* CDownloadTaskQueue::FindByHash(const std::wstring& hash) const {
  for (const auto& t : tasks_) {
    if (t->hash() == hash) return t.get();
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
    task->EndStalled();
    i = 0;
  }
}

void CDownloadTaskQueue::OnEvent(int32_t type, int32_t et, int32_t ec, ProtoValue& data) {
  if (type != DA_EVENT_PEER_DONE && type != DA_EVENT_SERVER_IP && type != DA_EVENT_REDIRECT &&
      type != DA_EVENT_RETRY && type != DA_EVENT_BLOCK_DONE) {
    return;
  }
  const ProtoValue& peer_value = static_cast<const ProtoValue&>(data)[L"peer"];
  if (peer_value.kind() != ProtoValue::kInteger) return;
  auto* peer = reinterpret_cast<CDownloadPeer*>(static_cast<intptr_t>(peer_value.integer()));
  const std::wstring key = peer->task_key();
  CDownloadTask* task = FindByHash(key);
  if (task == nullptr) {
    LOG_ERRO(L"未找到对应peer %s", key);
    return;
  }
  const ProtoValue& d = data;
  switch (type) {
    case DA_EVENT_PEER_DONE:
      task->OnRangeCompleted(peer, et, ec);
      break;
    case DA_EVENT_BLOCK_DONE:
      task->OnBlockCompleted(peer);
      break;
    case DA_EVENT_SERVER_IP:
      task->OnServerIp(peer);
      break;
    case DA_EVENT_REDIRECT:
      task->OnRedirect(d[L"log_name"].kind() == ProtoValue::kString ? d[L"log_name"].string() : L"",
                       d[L"location"].kind() == ProtoValue::kString ? d[L"location"].string() : L"");
      break;
    case DA_EVENT_RETRY: {
      auto integer = [&d](const wchar_t* key) {
        return d[key].kind() == ProtoValue::kInteger ? static_cast<int32_t>(d[key].integer()) : 0;
      };
      task->OnRetry(peer, integer(L"et"), integer(L"ec"), integer(L"times"));
      break;
    }
  }
}

void CDownloadTaskQueue::AddRecord(CRefPtr<DownloadLogRecord> record) {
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
