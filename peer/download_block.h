// One block of a download: a byte range handed to a peer and how much of it is written.
// Owned by the task's requested list; the peer working on it holds a plain pointer.
// Main thread only.
#pragma once

#include <cstdint>

struct DownloadBlock {
  int64_t start = 0;  // offset of the first byte
  int64_t end = 0;    // offset of the last byte, inclusive
  uint32_t done = 0;  // bytes already written, counted from start

  int64_t Length() const { return end - start + 1; }
};
