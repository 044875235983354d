// The stored form of a download task's resume metadata: everything a later run needs to go on
// with the same gaps, as one typed value, and the one place that turns it into the value kept
// on disk (by CTaskMetaFile) and back. Plain value type; the task builds and reads it on the
// main thread.
//
// On disk it is one object: "ft", "fs", "ps", "ct" integers, "fh" a string, "log" the download
// log record's own object and, when anything is missing, "gl" an array of {"start", "end"}
// objects. Files written by earlier versions of the engine use the same keys and kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proto_value.h"
#include "download/gap_list.h"

struct TaskMeta {
  int64_t file_time = 0;   // "ft": the data file's last write when saved, seconds since 1970
  int64_t size = 0;        // "fs": the expected file size
  std::wstring hash;       // "fh": the expected MD5 in hex
  int64_t p2p_bytes = 0;   // "ps"
  int64_t elapsed_ms = 0;  // "ct": time spent downloading over all runs so far
  std::vector<CGapList::Range> gaps;  // "gl": the missing ranges, in gap-list order
  ProtoValue log;  // "log": the download log record's saved state; left out when null

  // The value to store: an object with the keys above. "gl" is left out when nothing is
  // missing, so a complete download stores none.
  ProtoValue Encode() const;
};

// What a resuming task knows of its download; stored metadata is used only when it agrees.
struct TaskMetaExpectation {
  int64_t size = 0;
  std::wstring hash;
  int64_t data_file_size = -1;  // the data file's current size, -1 when it cannot be opened
};

// Why stored metadata was not used, in the order the checks are made.
enum class TaskMetaRefusal {
  kNone,
  kNoSavedSize,     // not an object (nothing decoded), or no integer "fs"
  kOtherSize,       // "fs" is not the expected size
  kOtherHash,       // "fh" is not a string equal to the expected hash
  kDataFileSize,    // the data file is missing or not of the expected size
  kGapListNotList,  // "gl" is there but not an array
  kGapNotRange,     // an element of "gl" is not an object with integer "start" and "end"
  kGapOutsideFile,  // a gap that is not 0 <= start <= end < size
};

struct TaskMetaDecoded {
  TaskMetaRefusal refusal = TaskMetaRefusal::kNone;
  std::wstring reason;  // the refusal with its figures, for the log; empty when accepted
  TaskMeta meta;        // the stored metadata; meaningful only when accepted

  bool accepted() const { return refusal == TaskMetaRefusal::kNone; }
};

// Reads stored metadata for a task that expects `expected`. Accepted only when it describes
// exactly this download: a gap list that is not a list of ranges inside the file is refused
// whole, never clipped, since any byte it failed to name would count as present. Integer
// members other than "fs" that are missing or of another kind read as 0.
TaskMetaDecoded DecodeTaskMeta(const ProtoValue& stored, const TaskMetaExpectation& expected);
