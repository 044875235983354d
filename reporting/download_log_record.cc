/*
 * Converts a download's log record to and from the object kept in the task's resume metadata, and
 * turns it into the report that is uploaded. Save writes the timeline lines, probes and per-source
 * totals under short keys, and Load reads the same keys back, skipping values of the wrong kind.
 * BuildReport pairs each source's byte total with its time total to give a speed line, copies the
 * timeline, and expands every probe into text lines, grouping the three lists as titled sections.
 * Complete runs last: it gathers the task's statistics, attaches the report to info and passes
 * info to the uploader before calling the release hook.
 */
#include "reporting/download_log_record.h"

#include "platform/format.h"
#include "reporting/download_log.h"
#include "util/host_info.h"
#include "util/size_format.h"
#include "util/url_util.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;

// Strings pass through; any other kind reads as the empty string, so a damaged entry still yields
// a probe.
const std::wstring& StringOrEmpty(const ProtoValue& v) {
  return v.kind() == ProtoValue::kString ? v.string() : ProtoValue::emptyString();
}

// Source name -> integer total, for the "ws" and "it" members.
void LoadTotals(const ProtoValue& object, std::map<std::wstring, int64_t>& totals) {
  // A value that is not an object leaves the existing totals untouched; only an object replaces
  // them, and its non-integer members are dropped.
  const ProtoValue::Object* members = object.asObject();
  if (members == nullptr) return;
  totals.clear();
  for (const auto& [source, value] : *members) {
    if (value.kind() == ProtoValue::kInteger) totals[source] = value.integer();
  }
}

// Wraps a list as a one-member object keyed by its title, which is the shape each report section
// takes.
ProtoValue Section(const wchar_t* title, ProtoValue entries) {
  ProtoValue section(ProtoValue::kObject);
  section[title] = std::move(entries);
  return section;
}

}  // namespace

ProtoValue DownloadLogRecord::Save() const {
  ProtoValue log(ProtoValue::kObject);
  for (const std::wstring& line : lines_) log[L"tl"].append(ProtoValue(line));
  for (const Probe& probe : probes_) {
    ProtoValue entry(ProtoValue::kObject);
    entry[L"time"] = probe.time;
    entry[L"domain"] = probe.domain;
    entry[L"ping"] = probe.ping;
    entry[L"traceroot"] = probe.traceroute;
    // Must stay the same key that Load reads back.
    entry[L"nslookup"] = probe.nslookup;
    log[L"nt"].append(std::move(entry));
  }
  for (const auto& [source, bytes] : bytes_) log[L"ws"][source] = bytes;
  for (const auto& [source, ms] : time_) log[L"it"][source] = ms;
  return log;
}

void DownloadLogRecord::Load(const ProtoValue& log) {
  if (log.kind() != ProtoValue::kObject) return;
  if (const ProtoValue::Array* timeline = log[L"tl"].asArray()) {
    for (const ProtoValue& line : *timeline) {
      if (line.kind() == ProtoValue::kString) lines_.push_back(line.string());
    }
  }
  if (const ProtoValue::Array* entries = log[L"nt"].asArray()) {
    for (const ProtoValue& entry : *entries) {
      if (entry.kind() != ProtoValue::kObject) continue;
      Probe probe;
      const ProtoValue& time = entry[L"time"];
      // A non-integer time becomes 0; an integer is cast to 32 bits.
      probe.time = time.kind() == ProtoValue::kInteger ? static_cast<int32_t>(time.integer()) : 0;
      probe.domain = StringOrEmpty(entry[L"domain"]);
      probe.ping = StringOrEmpty(entry[L"ping"]);
      probe.traceroute = StringOrEmpty(entry[L"traceroot"]);
      probe.nslookup = StringOrEmpty(entry[L"nslookup"]);
      // The pending flags keep their false defaults.
      probes_.push_back(std::move(probe));
    }
  }
  LoadTotals(log[L"ws"], bytes_);
  LoadTotals(log[L"it"], time_);
}

ProtoValue DownloadLogRecord::BuildReport() const {
  ProtoValue speeds(ProtoValue::kArray);
  // Only sources present in both maps produce a line; a source with bytes but no time is left out.
  for (const auto& [source, bytes] : bytes_) {
    const auto time = time_.find(source);
    if (time == time_.end()) continue;
    const uint64_t ms = static_cast<uint64_t>(time->second);
    // Bytes per second from milliseconds: 5,000,000 bytes over 2,000 ms gives 2,500,000, and the
    // line shows 2 seconds. A zero time gives speed 0 instead of dividing by zero. Seconds are
    // truncated, so 1,999 ms shows 0.
    const uint64_t speed = ms == 0 ? 0 : static_cast<uint64_t>(bytes) * 1000 / ms;
    speeds.append(
        ProtoValue(platform::FormatW(L"源:%s,下载速度%s/秒，耗时%d秒", source,
                                     util::FormatSize(static_cast<int64_t>(speed), /*spaced=*/true),
                                     static_cast<int32_t>(time->second / kMsPerSecond))));
  }

  ProtoValue timeline(ProtoValue::kArray);
  for (const std::wstring& line : lines_) timeline.append(ProtoValue(line));

  ProtoValue analysis(ProtoValue::kArray);
  for (const Probe& probe : probes_) {
    analysis.append(ProtoValue(
        platform::FormatW(L"[%s]对%s网络分析：", util::FormatLocalTime(probe.time), probe.domain)));
    analysis.append(ProtoValue(platform::FormatW(L"Ping:%s", probe.ping)));
    analysis.append(ProtoValue(platform::FormatW(L"TraceRoute:%s", probe.traceroute)));
    // The lookup line is added only for a domain that util::IsNumericHost rejects.
    if (!util::IsNumericHost(probe.domain)) {
      analysis.append(ProtoValue(platform::FormatW(L"Nslookup:%s", probe.nslookup)));
    }
  }

  ProtoValue report(ProtoValue::kArray);
  report.append(Section(L"下载源速度分析", std::move(speeds)));
  report.append(Section(L"下载日志", std::move(timeline)));
  report.append(Section(L"网络分析", std::move(analysis)));
  return report;
}

void DownloadLogRecord::Complete() {
  if (!report_wanted) return;
  // Keep this record alive through the release hook, which may drop the last other reference.
  CRefPtr<DownloadLogRecord> self(RefCount() > 0 ? this : nullptr);
  if (task_ != nullptr) {
    task_->FillStatistics(info_);
    // Forgetting the task means a second Complete does not ask it again.
    task_ = nullptr;
  }
  // Any non-object info is replaced so that the "log" member can be set.
  if (info_.kind() != ProtoValue::kObject) info_ = ProtoValue(ProtoValue::kObject);
  info_[L"log"] = BuildReport();
  // The report is still built for an already-complete file; only the hand-off to the uploader is
  // skipped.
  if (!already_complete) DownloadLog::GetInstance()->Add(info_);
  // Called last, after the hand-off, because the queue may drop its reference here; self keeps the
  // record alive until the method returns.
  if (release_) release_(this);
}
