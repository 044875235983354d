/*
 * Writes a task's final figures into a download log info object and computes a truncated
 * completion percentage.
 */
#include "download/task_statistics.h"

#include <algorithm>

namespace {
constexpr int64_t kMsPerSecond = 1000;
}  // namespace

void TaskStatistics::WriteTo(ProtoValue& info) const {
  info[L"size"] = size;
  info[L"download_size"] = download_size;
  // Example: 2500 ms reports 2 and 400 ms reports 1.
  info[L"time_comsuming"] = std::max<int64_t>(1, elapsed_ms / kMsPerSecond);
  // Uses milliseconds, not the rounded seconds: 5,000,000 bytes over 2500 ms gives 2,000,000.
  info[L"avg_speed"] = elapsed_ms == 0 ? int64_t{0} : download_size * kMsPerSecond / elapsed_ms;
  info[L"status"] = static_cast<int32_t>(status);
  info[L"is_cdn"] = is_cdn ? 1 : 0;
}

int32_t PercentOf(int64_t completed, int64_t size) {
  if (size <= 0) return 100;
  return static_cast<int32_t>(static_cast<double>(completed) * 100.0 / static_cast<double>(size));
}
