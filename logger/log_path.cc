/*
 * Composes the log directory and the file name from the executable directory and the run's start
 * time.
 */
#include "logger/log_path.h"

#include "platform/format.h"

std::wstring LogDirectoryFor(std::wstring_view exe_dir) {
  std::wstring dir(exe_dir);
  // Only one trailing backslash is removed, so "app\" and "app" give the same directory.
  if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return dir + L"\\MiniLog";
}

std::wstring LogStartStamp(const platform::SystemTime& t) {
  return platform::FormatW(L"%d%02d%02d_%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                           t.wMinute, t.wSecond);
}

std::wstring LogFilePath(std::wstring_view log_dir, const platform::SystemTime& start) {
  return platform::FormatW(L"%s\\mini_downloader%s.qvelog", std::wstring(log_dir),
                           LogStartStamp(start));
}
