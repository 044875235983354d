/*
 * Decides once, at construction, whether trace lines go to standard error, and keeps has_output_
 * so IsEnabled can skip building lines that no channel would receive. A test sink overrides
 * standard error; otherwise Write converts each line to UTF-8 and flushes it at once.
 */
#include "logger/trace_logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

constexpr const char kTraceEnvironment[] = "MINI_DOWNLOADER_TRACE";

bool TraceRequested() {
  const char* value = std::getenv(kTraceEnvironment);
  // Only exactly "1" turns the trace on; unset, empty or any other text leaves it off.
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

TraceLogger::TraceLogger() : to_stderr_(TraceRequested()) { has_output_.store(to_stderr_); }

TraceLogger::~TraceLogger() = default;

void TraceLogger::SetSinkForTesting(std::function<void(const std::wstring&)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
  // Clearing the sink falls back to whatever the environment chose at construction.
  has_output_.store(to_stderr_ || static_cast<bool>(sink_));
}

// Without an output channel nothing would see the line, so the logger does not even build it.
bool TraceLogger::IsEnabled() { return HasOptions() && enabled_.load() && has_output_.load(); }

void TraceLogger::Write(std::wstring& line) {
  if (!IsEnabled()) return;
  if (sink_) {
    sink_(line);
    return;
  }
  if (!to_stderr_) return;
  const std::string utf8 = platform::WideToUtf8(line);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}
