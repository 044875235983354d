// The per-download record of the download log: the timeline of the task's notable events, the
// bytes and time spent on each source, network-diagnostic entries restored from earlier runs,
// and the info object that becomes the uploaded record. Saved in and restored from the task's
// resume metadata, so a resumed download reports its whole history. Shared by reference count
// between its download task and the task queue (which keeps it until the report is built);
// main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/proto_value.h"
#include "thread/ref_counted.h"

// What the record needs of the download task that owns it.
class IDownloadLogOwner {
 public:
  // Writes the task's final statistics ("size", "download_size", "avg_speed", ...) into info.
  virtual void FillStatistics(ProtoValue& info) = 0;

 protected:
  ~IDownloadLogOwner() = default;
};

class DownloadLogRecord : public CRefThreadSafeBase<DownloadLogRecord> {
 public:
  // One network-diagnostic result. Only restored entries exist; nothing adds new ones.
  struct Probe {
    int32_t time = 0;  // seconds since 1970
    std::wstring domain, ping, traceroute, nslookup;
    bool ping_pending = false, traceroute_pending = false, nslookup_pending = false;
  };

  // `task` may be null; it is asked for its statistics when the report is built.
  explicit DownloadLogRecord(IDownloadLogOwner* task) : task_(task) {}

  void AddLine(std::wstring text) { lines_.push_back(std::move(text)); }
  void AddSourceBytes(const std::wstring& source, int64_t bytes) { bytes_[source] += bytes; }
  void AddSourceTime(const std::wstring& source, int64_t ms) { time_[source] += ms; }

  // The saved state that the task keeps in its resume metadata: an object with "tl", "nt",
  // "ws", "it", each only when its collection is not empty.
  ProtoValue Save() const;
  // Appends the lines and probes of a saved state and takes its per-source totals; anything
  // but an object is ignored, elements of another kind are skipped.
  void Load(const ProtoValue& log);
  // When the report is wanted: has the task fill in its statistics (then forgets it), sets
  // info "log" to the three report sections, hands info to the uploader unless the file was
  // complete before any download, and finally calls the release hook (the queue lets go of
  // the record there). Nothing happens when the report is not wanted.
  void Complete();
  // The task is going away: it is not asked for statistics any more.
  void DetachTask() { task_ = nullptr; }
  // Called at the end of Complete with this record; the queue drops its reference there.
  void set_release_hook(std::function<void(DownloadLogRecord*)> hook) {
    release_ = std::move(hook);
  }

  // The three report sections (speed per source, timeline, network analysis) as the array
  // that Complete stores under info "log".
  ProtoValue BuildReport() const;

  const std::vector<std::wstring>& lines() const { return lines_; }
  const std::vector<Probe>& probes() const { return probes_; }
  const std::map<std::wstring, int64_t>& bytes_per_source() const { return bytes_; }
  const std::map<std::wstring, int64_t>& time_per_source() const { return time_; }
  ProtoValue& info() { return info_; }
  const ProtoValue& info() const { return info_; }

  bool already_complete = false;  // the file was complete before any download: never uploaded
  bool report_wanted = false;     // set by the task when it ends

 private:
  std::vector<std::wstring> lines_;
  std::vector<Probe> probes_;
  std::map<std::wstring, int64_t> bytes_;
  std::map<std::wstring, int64_t> time_;
  ProtoValue info_{ProtoValue::kObject};
  IDownloadLogOwner* task_;
  std::function<void(DownloadLogRecord*)> release_;
};
