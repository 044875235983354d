/*
 * Writes timestamped event lines and per-source run times into a task's DownloadLogRecord.
 * RecordSourceTime reads and then resets the peer's start tick, so each call reports only the time
 * since the previous call.
 */
#include "download/task_event_log.h"

#include "peer/http_download_peer.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace download {

void AddEventLine(DownloadLogRecord& record, const wchar_t* category, const std::wstring& message) {
  const platform::SystemTime t = platform::GetLocalTime();
  const std::wstring when = platform::FormatW(L"%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth,
                                              t.wDay, t.wHour, t.wMinute, t.wSecond);
  record.AddLine(platform::FormatW(L"[%s] [%s] %s", when, category, message));
}

void RecordSourceTime(DownloadLogRecord& record, CDownloadPeer* peer) {
  auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
  if (http == nullptr) return;
  const std::wstring source = http->GetSourceName();
  if (source.empty()) return;
  const uint32_t now = platform::GetTickCount();
  const uint32_t first = http->first_start_tick();
  // The unsigned subtraction survives tick wraparound: first 4294967290 and now 5 give 11. A first
  // tick of 0 means never started and reports 0.
  record.AddSourceTime(source, first == 0 ? 0 : static_cast<int64_t>(now - first));
  http->set_first_start_tick(now);
}

}  // namespace download
