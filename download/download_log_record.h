// The per-task record of the download log: event lines, bytes and time per source, the info
// object of the statistics, and the flags that decide whether a report is made. Shared by the
// task and the queue (the queue keeps it alive after the task is gone); main thread only.
//
// This record keeps the lines, totals and flags and saves/restores them with the resume
// metadata; building and uploading the report itself is left to the download-log uploader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/proto_value.h"
#include "thread/ref_counted.h"

class CDownloadTask;

class DownloadLogRecord : public CRefThreadSafeBase<DownloadLogRecord> {
 public:
  struct Probe {
    int32_t time = 0;
    std::wstring domain, ping, traceroute, nslookup;
  };

  explicit DownloadLogRecord(CDownloadTask* task) : task_(task) {}

  void AddLine(std::wstring text) { lines_.push_back(std::move(text)); }
  void AddSourceBytes(const std::wstring& source, int64_t bytes) { bytes_[source] += bytes; }
  void AddSourceTime(const std::wstring& source, int64_t ms) { time_[source] += ms; }

  // Writes the "log" member of the metadata value (each collection only when not empty).
  void Save(ProtoValue& meta) const;
  // Restores lines, probes and per-source totals from the metadata's "log" member; elements
  // of the wrong kind are skipped.
  void Load(const ProtoValue& meta);
  // Run when the task ends: with the report wanted, has the task fill in its statistics,
  // forgets the task and builds the "log" member of the info object; then leaves the queue.
  void Complete();
  // The task is going away without completing (cancel): forget it.
  void DetachTask() { task_ = nullptr; }

  const std::vector<std::wstring>& lines() const { return lines_; }
  const std::map<std::wstring, int64_t>& bytes_per_source() const { return bytes_; }
  const std::map<std::wstring, int64_t>& time_per_source() const { return time_; }
  ProtoValue& info() { return info_; }
  bool already_complete = false;
  bool report_wanted = false;

 private:
  std::vector<std::wstring> lines_;
  std::vector<Probe> probes_;
  std::map<std::wstring, int64_t> bytes_;
  std::map<std::wstring, int64_t> time_;
  ProtoValue info_;
  CDownloadTask* task_;
};
