/*
 * Stores a task's log record in the resume metadata and turns it into the report at the task's
 * end. Save writes lines under "tl", probes under "nt", bytes per source under "ws" and
 * milliseconds per source under "it". Load reads them back. Complete builds the info object's
 * "log" array from the same totals and then removes the record from the queue.
 */
#include "download/download_log_record.h"

#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "download/size_text.h"
#include "platform/format.h"

namespace {

// Returns a reference to the string held in v, or to the shared empty string for any other kind,
// so no temporary is referenced.
const std::wstring& StringOr(const ProtoValue& v) {
  return v.kind() == ProtoValue::kString ? v.string() : ProtoValue::emptyString();
}

}  // namespace

void DownloadLogRecord::Save(ProtoValue& meta) const {
  ProtoValue log(ProtoValue::kObject);
  for (const std::wstring& line : lines_) log[L"tl"].append(ProtoValue(line));
  for (const Probe& p : probes_) {
    ProtoValue entry(ProtoValue::kObject);
    entry[L"time"] = p.time;
    entry[L"domain"] = p.domain;
    entry[L"ping"] = p.ping;
    entry[L"traceroot"] = p.traceroute;
    entry[L"nslookup"] = p.nslookup;
    log[L"nt"].append(std::move(entry));
  }
  for (const auto& [source, bytes] : bytes_) log[L"ws"][source] = bytes;
  for (const auto& [source, ms] : time_) log[L"it"][source] = ms;
  meta[L"log"] = std::move(log);
}

void DownloadLogRecord::Load(const ProtoValue& meta) {
  const ProtoValue& log = meta[L"log"];
  if (log.kind() != ProtoValue::kObject) return;
  // Lines and probes are appended to those already held. The per-source maps below are replaced
  // only when the metadata carries them.
  if (const ProtoValue::Array* tl = log[L"tl"].asArray()) {
    for (const ProtoValue& line : *tl) {
      if (line.kind() == ProtoValue::kString) lines_.push_back(line.string());
    }
  }
  if (const ProtoValue::Array* nt = log[L"nt"].asArray()) {
    for (const ProtoValue& e : *nt) {
      if (e.kind() != ProtoValue::kObject) continue;
      Probe p;
      // A missing or non-integer time loads as 0.
      p.time = e[L"time"].kind() == ProtoValue::kInteger ? static_cast<int32_t>(e[L"time"].integer()) : 0;
      p.domain = StringOr(e[L"domain"]);
      p.ping = StringOr(e[L"ping"]);
      p.traceroute = StringOr(e[L"traceroot"]);
      p.nslookup = StringOr(e[L"nslookup"]);
      probes_.push_back(std::move(p));
    }
  }
  if (const ProtoValue::Object* ws = log[L"ws"].asObject()) {
    bytes_.clear();
    for (const auto& [k, v] : *ws) {
      if (v.kind() == ProtoValue::kInteger) bytes_[k] = v.integer();
    }
  }
  if (const ProtoValue::Object* it = log[L"it"].asObject()) {
    time_.clear();
    for (const auto& [k, v] : *it) {
      if (v.kind() == ProtoValue::kInteger) time_[k] = v.integer();
    }
  }
}

void DownloadLogRecord::Complete() {
  // Unless report_wanted is set, nothing is built and the record stays in the queue.
  if (!report_wanted) return;
  if (task_ != nullptr) {
    task_->FillStatistics(info_);
    // Clearing task_ means the task is asked for its statistics at most once, even if Complete
    // runs again.
    task_ = nullptr;
  }
  ProtoValue speeds(ProtoValue::kArray);
  for (const auto& [source, bytes] : bytes_) {
    auto time = time_.find(source);
    if (time == time_.end()) continue;
    // Bytes per second from bytes and milliseconds: 5,000,000 bytes over 2,500 ms gives 2,000,000.
    // A source with zero time shows 0, and one with bytes but no time entry is left out.
    const uint64_t speed =
        time->second == 0 ? 0 : static_cast<uint64_t>(bytes) * 1000 / static_cast<uint64_t>(time->second);
    speeds.append(ProtoValue(platform::FormatW(L"源:%s,下载速度%s/秒，耗时%d秒", source,
                                               download::SizeText(static_cast<int64_t>(speed)),
                                               static_cast<int32_t>(time->second / 1000))));
  }
  ProtoValue timeline(ProtoValue::kArray);
  for (const std::wstring& line : lines_) timeline.append(ProtoValue(line));
  ProtoValue log(ProtoValue::kArray);
  ProtoValue a(ProtoValue::kObject), b(ProtoValue::kObject), c(ProtoValue::kObject);
  a[L"下载源速度分析"] = std::move(speeds);
  b[L"下载日志"] = std::move(timeline);
  c[L"网络分析"] = ProtoValue(ProtoValue::kArray);
  log.append(std::move(a));
  log.append(std::move(b));
  log.append(std::move(c));
  info_[L"log"] = std::move(log);
  // Uploading the report is the download-log uploader's job; the record leaves the queue here.
  CDownloadTaskQueue::GetInstance()->RemoveRecord(this);
}
