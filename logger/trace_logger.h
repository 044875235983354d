// The debugger trace of every log line. There is no debugger output channel on this platform:
// lines go to standard error when the environment sets MINI_DOWNLOADER_TRACE=1, and nowhere
// otherwise. Process-wide (GetInstance); any thread.
#pragma once

#include <functional>
#include <string>

#include "logger/base_logger.h"

class TraceLogger : public BaseLogger {
 public:
  // The process-wide trace logger; lives as long as the file logger.
  static TraceLogger* GetInstance();

  TraceLogger();
  ~TraceLogger() override;

  void SetEnabled(bool enabled) { enabled_.store(enabled); }
  // Test hook: every line goes to |sink| instead of standard error (empty: back to normal).
  void SetSinkForTesting(std::function<void(const std::wstring&)> sink);

 protected:
  void Write(std::wstring& line) override;
  bool IsEnabled() override;

 private:
  std::atomic<bool> enabled_{true};
  std::atomic<bool> has_output_{false};  // stderr switched on by the environment, or a test sink
  bool to_stderr_ = false;
  std::function<void(const std::wstring&)> sink_;  // guarded by mutex_
};
