// The final figures of a download task as the download log reports them: sizes, time spent,
// average speed, how the task ended and whether the CDN served it. Plain values; main thread.
#pragma once

#include <cstdint>

#include "core/proto_value.h"

// How a task ended; the numbers are those of the download log's "status".
enum class TaskStatus : int32_t { kUnfinished = 0, kSucceeded = 1, kFailed = 2 };

struct TaskStatistics {
  int64_t size = 0;           // expected file size
  int64_t download_size = 0;  // bytes present when the metadata was last saved
  int64_t elapsed_ms = 0;     // time spent downloading, earlier runs included
  TaskStatus status = TaskStatus::kUnfinished;
  bool is_cdn = false;

  // Writes "size", "download_size", "time_comsuming" (whole seconds, at least 1), "avg_speed"
  // (bytes per second, 0 when no time passed), "status" and "is_cdn" (0 or 1) into info.
  void WriteTo(ProtoValue& info) const;
};

// completed as a whole percentage of size, truncated; 100 for a file without bytes.
int32_t PercentOf(int64_t completed, int64_t size);
