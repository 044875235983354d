// The byte ranges of a download that are still missing, disjoint, kept in insertion order.
// Owned by its download task (and copied for block selection and metadata); main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CGapList {
 public:
  struct Range {
    int64_t start;
    int64_t end;  // inclusive
    bool operator==(const Range&) const = default;
  };

  // Adds [s, e], absorbing every range it overlaps; the merged range goes to the end of the
  // list. False when e < s or when an existing range already contains [s, e].
  bool AddRange(int64_t s, int64_t e);

  // Removes [s, e] from the list, trimming or splitting ranges. Returns whether anything
  // changed; false when e < s.
  bool SubtractRange(int64_t s, int64_t e);

  // True when no byte in [0, limit] is missing.
  bool IsComplete(int64_t limit) const;

  // Missing bytes in [0, limit], capped at limit + 1.
  int64_t MissingBelow(int64_t limit) const;

  void Clear() { ranges_.clear(); }
  bool Empty() const { return ranges_.empty(); }
  const std::vector<Range>& Ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};
