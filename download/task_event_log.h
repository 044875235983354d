// The event lines a download task writes into its download-log record ("[time] [category]
// message"), and the time each source ran. Free functions over the task's record; main thread.
#pragma once

#include <string>

#include "reporting/download_log_record.h"

class CDownloadPeer;

namespace download {

// Categories of the event lines.
inline constexpr wchar_t kCategoryState[] = L"任务状态";
inline constexpr wchar_t kCategorySource[] = L"选取源";
inline constexpr wchar_t kCategoryFailure[] = L"源失败";
inline constexpr wchar_t kCategoryResolve[] = L"源解析";
inline constexpr wchar_t kCategoryRedirect[] = L"源重定向";
inline constexpr wchar_t kCategoryRetry[] = L"源重试";

// Appends "[YYYY-MM-DD hh:mm:ss] [category] message" with the local time to record.
void AddEventLine(DownloadLogRecord& record, const wchar_t* category, const std::wstring& message);

// Adds the time peer ran since its first start (0 when it never started) to its source's time
// in record and restarts its clock there. Only HTTP sources with a name count.
void RecordSourceTime(DownloadLogRecord& record, CDownloadPeer* peer);

}  // namespace download
