/*
 * Keeps the missing byte ranges of a download as an unsorted vector of disjoint, inclusive ranges.
 * AddRange merges a new range with every range it overlaps and appends the result. SubtractRange
 * trims, drops or splits ranges. IsComplete and MissingBelow only read the vector.
 */
#include "download/gap_list.h"

#include <algorithm>

bool CGapList::AddRange(int64_t s, int64_t e) {
  if (e < s) return false;
  // Ranges only touching the new one are not merged: with [0,4] present, adding [5,9] leaves two
  // ranges. Example: {[0,9],[20,29]} plus [5,24] erases both, widening to s=0 and e=29, and pushes
  // [0,29].
  for (size_t i = 0; i < ranges_.size();) {
    const Range r = ranges_[i];
    if (r.start >= s && r.end <= e) {
      ranges_.erase(ranges_.begin() + i);
    } else if (r.start >= s && r.start <= e) {
      e = r.end;
      ranges_.erase(ranges_.begin() + i);
    } else if (r.end >= s && r.end <= e) {
      s = r.start;
      ranges_.erase(ranges_.begin() + i);
    } else if (r.start <= s && r.end >= e) {
      return false;
    } else {
      ++i;
    }
  }
  ranges_.push_back({s, e});
  return true;
}

bool CGapList::SubtractRange(int64_t s, int64_t e) {
  if (e < s) return false;
  bool changed = false;
  for (size_t i = 0; i < ranges_.size();) {
    Range& r = ranges_[i];
    if (r.start >= s && r.end <= e) {
      ranges_.erase(ranges_.begin() + i);
      changed = true;
      continue;
    }
    if (r.start >= s && r.start <= e) {
      r.start = e + 1;
      changed = true;
    } else if (r.start < s && r.end > e) {
      // r.end is set before the insert because the insert may reallocate and leave r dangling.
      // Example: [0,99] minus [10,19] gives [0,9] and then [20,99].
      const int64_t old_end = r.end;
      r.end = s - 1;
      ranges_.insert(ranges_.begin() + i + 1, Range{e + 1, old_end});
      return true;
    } else if (r.end >= s && r.end <= e) {
      r.end = s - 1;
      changed = true;
    }
    ++i;
  }
  return changed;
}

bool CGapList::IsComplete(int64_t limit) const {
  return std::none_of(ranges_.begin(), ranges_.end(),
                      [limit](const Range& r) { return r.start <= limit; });
}

int64_t CGapList::MissingBelow(int64_t limit) const {
  int64_t missing = 0;
  for (const Range& r : ranges_) {
    if (r.start > limit) continue;
    // Each range is clipped at limit. Example: [5,9] and [50,60] with limit 55 give 5 + 6 = 11.
    missing += std::min(r.end, limit) - r.start + 1;
  }
  return std::min(missing, limit + 1);
}
