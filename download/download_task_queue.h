// The process-wide owner of every download task, in the order they were added. Also keeps the
// tasks' download-log records alive until the log is done with them. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reporting/download_log_record.h"
#include "thread/ref_counted.h"

class CDownloadTask;

class CDownloadTaskQueue {
 public:
  static CDownloadTaskQueue* GetInstance();
  // Destroys every task still queued. Defined where CDownloadTask is complete, so that
  // including this header does not need it.
  ~CDownloadTaskQueue();

  // Takes task unless a task with the same full name is queued (then task is destroyed and
  // false returned).
  bool AddTask(std::unique_ptr<CDownloadTask> task);
  // Destroys task if it is queued; false when it is not.
  bool RemoveTask(CDownloadTask* task);
  // The first task whose full name equals full_name exactly, or null.
  CDownloadTask* FindByFullName(const std::wstring& full_name) const;

  // Drives every task once; a task without sources for too long is ended with code 809.
  void OnTimer();

  void AddRecord(CRefPtr<DownloadLogRecord> record);
  void RemoveRecord(DownloadLogRecord* record);
  const std::vector<CRefPtr<DownloadLogRecord>>& records() const { return records_; }
  const std::vector<std::unique_ptr<CDownloadTask>>& tasks() const { return tasks_; }

  // Destroys every task without stopping it (process exit and tests).
  void ClearForTesting();

 private:
  std::vector<std::unique_ptr<CDownloadTask>> tasks_;
  std::vector<CRefPtr<DownloadLogRecord>> records_;
};
